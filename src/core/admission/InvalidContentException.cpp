/*
 * Builds the invalid-content failure; hasMessage remembers whether a message was given, since a
 * missing one leaves the runtime_error text empty.
 */
#include "core/admission/InvalidContentException.hpp"

namespace twn::core::admission {

InvalidContentException::InvalidContentException(std::optional<std::string> message)
    : std::runtime_error(message.value_or(std::string())), hasMessage_(message.has_value()) {}

InvalidContentException InvalidContentException::notANotification() {
    return InvalidContentException(std::string("not a notification"));
}

}  // namespace twn::core::admission
