/*
 * Builds the exception; what() carries the message, or is empty without one, and cause and kind
 * are stored.
 */
#include "core/sender/SourceException.hpp"

#include <utility>

namespace twn::core::sender {

SourceException::SourceException(std::optional<std::string> message, std::exception_ptr cause, Kind kind)
    : std::runtime_error(message.value_or(std::string())),
      message_(std::move(message)),
      cause_(std::move(cause)),
      kind_(kind) {}

}  // namespace twn::core::sender
