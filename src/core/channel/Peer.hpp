#pragma once
// The other side of a connection as a completed handshake has proven it: its static X25519 public
// key and the device id derived from it.

#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace twn::core::channel {

class Peer {
public:
    /// The peer of an authenticated static key (copied); made by the handshake once it has proven
    /// the key. A key that is not 32 bytes throws std::invalid_argument("public key must be 32 bytes").
    [[nodiscard]] static Peer fromPublicKey(const crypto::CryptoProvider& crypto,
                                            std::span<const std::uint8_t> publicKey);

    /// The peer's static public key, as received.
    [[nodiscard]] const crypto::PublicKey& publicKey() const { return publicKey_; }
    /// `DeviceId::fromDigest` of the SHA-256 of the public key.
    [[nodiscard]] const protocol::DeviceId& deviceId() const { return deviceId_; }
    /// "Peer(publicKey=<hex>, deviceId=<hex>)".
    [[nodiscard]] std::string toString() const;

    friend bool operator==(const Peer&, const Peer&) = default;

private:
    Peer(const crypto::PublicKey& publicKey, protocol::DeviceId deviceId)
        : publicKey_(publicKey), deviceId_(std::move(deviceId)) {}

    crypto::PublicKey publicKey_;
    protocol::DeviceId deviceId_;
};

}  // namespace twn::core::channel
