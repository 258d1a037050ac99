#pragma once
// The question put to the user about one incoming offer.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"

#include <string>

namespace twn::core::admission {

struct PromptRequest {
    /// The sender, as proven by the handshake.
    protocol::DeviceId deviceId;
    /// The known device's name, or for an unknown device the cleaned name of its Hello.
    std::string deviceName;
    bool isKnown = false;
    /// Known and verified.
    bool isVerified = false;
    /// Another known device bears a name with the same skeleton.
    bool nameUsedByAnotherDevice = false;
    protocol::message::Offer offer;

    friend bool operator==(const PromptRequest&, const PromptRequest&) = default;
};

/// "PromptRequest(deviceId=<hex>, deviceName=..., isKnown=..., isVerified=...,
/// nameUsedByAnotherDevice=..., offer=Offer(...))".
[[nodiscard]] std::string toString(const PromptRequest& request);

}  // namespace twn::core::admission
