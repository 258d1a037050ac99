/*
 * Builds the storage failure; a missing message leaves what() empty, and hasMessage tells that
 * case apart.
 */
#include "core/admission/StorageException.hpp"

#include <utility>

namespace twn::core::admission {

StorageException::StorageException(std::optional<std::string> message, std::exception_ptr cause)
    : std::runtime_error(message.value_or(std::string())), hasMessage_(message.has_value()), cause_(std::move(cause)) {}

}  // namespace twn::core::admission
