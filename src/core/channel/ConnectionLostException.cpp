/*
 * Builds the failure for a stream that ended or failed, keeping its message and an optional
 * earlier cause.
 */
#include "core/channel/ConnectionLostException.hpp"

#include <utility>

namespace twn::core::channel {

ConnectionLostException::ConnectionLostException(const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), cause_(std::move(cause)) {}

}  // namespace twn::core::channel
