#pragma once
// The writer of control messages: one compact JSON object per message, "type" first, optional
// keys left out. It checks none of the reader's rules; whoever builds a message keeps them.

#include "core/protocol/message/ControlMessage.hpp"

#include <cstdint>
#include <vector>

namespace twn::core::protocol::message {

class ControlMessageCodec final {
public:
    ControlMessageCodec() = delete;

    /// The UTF-8 bytes of the message's JSON object. An integer field outside 0..2^53-1 is the
    /// caller's fault: std::invalid_argument (key + " is outside the range JSON can carry safely").
    [[nodiscard]] static std::vector<std::uint8_t> encode(const ControlMessage& message);
};

}  // namespace twn::core::protocol::message
