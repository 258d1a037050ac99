#pragma once
// This device's long-lived X25519 key pair and the device id derived from it. Made once at start-up
// and shared by every handshake; the private key never leaves it except to the handshake.

#include "core/crypto/CryptoProvider.hpp"
#include "core/crypto/SecretBytes.hpp"
#include "core/protocol/DeviceId.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace twn::core::channel {

class DeviceIdentity {
public:
    struct Generated;

    /// The identity of `privateKey` (copied). A key that is not 32 bytes throws
    /// std::invalid_argument("private key must be 32 bytes").
    [[nodiscard]] static DeviceIdentity fromPrivateKey(const crypto::CryptoProvider& crypto,
                                                       std::span<const std::uint8_t> privateKey);
    /// A new identity from 32 random bytes, with its private key for the caller to store.
    [[nodiscard]] static Generated generate(const crypto::CryptoProvider& crypto);

    DeviceIdentity(DeviceIdentity&&) noexcept = default;
    DeviceIdentity& operator=(DeviceIdentity&&) noexcept = default;

    /// The 32-byte X25519 public key.
    [[nodiscard]] const std::vector<std::uint8_t>& publicKey() const { return publicKey_; }
    /// `DeviceId::fromDigest` of the SHA-256 of the public key.
    [[nodiscard]] const protocol::DeviceId& deviceId() const { return deviceId_; }
    /// The 32-byte private key, for the handshake alone; nothing else reads it.
    [[nodiscard]] std::span<const std::uint8_t> privateKey() const { return privateKey_.span(); }

private:
    DeviceIdentity(crypto::SecretBytes privateKey, std::vector<std::uint8_t> publicKey, protocol::DeviceId deviceId)
        : privateKey_(std::move(privateKey)), publicKey_(std::move(publicKey)), deviceId_(std::move(deviceId)) {}

    crypto::SecretBytes privateKey_;
    std::vector<std::uint8_t> publicKey_;
    protocol::DeviceId deviceId_;
};

/// What `DeviceIdentity::generate` makes: the identity and its private key.
struct DeviceIdentity::Generated {
    DeviceIdentity identity;
    crypto::SecretBytes privateKey;
};

}  // namespace twn::core::channel
