/*
 * An absent message gives std::runtime_error an empty what(), while `message()` still reports
 * none.
 */
#include "shared/storage/DocumentException.hpp"

#include <utility>

namespace twn::shared::storage {

DocumentException::DocumentException(std::optional<std::string> message, std::exception_ptr cause)
    : std::runtime_error(message.value_or("")), message_(std::move(message)), cause_(std::move(cause)) {}

}  // namespace twn::shared::storage
