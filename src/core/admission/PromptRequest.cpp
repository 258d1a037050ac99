/*
 * Renders a prompt request on one line, with the device id in hex, the flags through the session's
 * value text and the offer through its protocol toString.
 */
#include "core/admission/PromptRequest.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::admission {

namespace value_text = session::value_text;

std::string toString(const PromptRequest& request) {
    return "PromptRequest(deviceId=" + request.deviceId.hex() + ", deviceName=" + request.deviceName +
           ", isKnown=" + value_text::of(request.isKnown) + ", isVerified=" + value_text::of(request.isVerified) +
           ", nameUsedByAnotherDevice=" + value_text::of(request.nameUsedByAnotherDevice) +
           ", offer=" + protocol::message::toString(request.offer) + ")";
}

}  // namespace twn::core::admission
