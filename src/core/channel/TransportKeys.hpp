#pragma once
// The result of splitting a finished Noise handshake: its final hash and one key per direction.

#include <array>
#include <cstdint>

#include "core/crypto/SecretBytes.hpp"

namespace twn::core::channel {

struct TransportKeys {
    std::array<std::uint8_t, 32> handshakeHash{};
    /// Seals the initiator's records and opens them on the responder.
    crypto::SecretBytes initiatorToResponder;
    /// Seals the responder's records and opens them on the initiator.
    crypto::SecretBytes responderToInitiator;
};

}  // namespace twn::core::channel
