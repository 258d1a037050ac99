#pragma once
// This device's long-lived X25519 key pair and the device id derived from it. Made once at start-up
// and shared by every handshake; the private key never leaves it except to the handshake, which uses
// the key as prepared once here. Both forms of the private key are wiped with the identity.

#include "core/crypto/CryptoProvider.hpp"
#include "core/crypto/SecretBytes.hpp"
#include "core/protocol/DeviceId.hpp"

#include <cstdint>
#include <memory>
#include <span>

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

    /// The X25519 public key.
    [[nodiscard]] const crypto::PublicKey& publicKey() const { return key_->publicKey(); }
    /// `DeviceId::fromDigest` of the SHA-256 of the public key.
    [[nodiscard]] const protocol::DeviceId& deviceId() const { return deviceId_; }
    /// The 32-byte private key, for the handshake alone; nothing else reads it.
    [[nodiscard]] std::span<const std::uint8_t> privateKey() const { return privateKey_.span(); }
    /// The private key prepared for agreements by the provider that made the identity.
    [[nodiscard]] const crypto::X25519PrivateKey& staticKey() const { return *key_; }

private:
    DeviceIdentity(crypto::SecretBytes privateKey, std::unique_ptr<crypto::X25519PrivateKey> key,
                   protocol::DeviceId deviceId)
        : privateKey_(std::move(privateKey)), key_(std::move(key)), deviceId_(std::move(deviceId)) {}

    crypto::SecretBytes privateKey_;
    std::unique_ptr<crypto::X25519PrivateKey> key_;
    protocol::DeviceId deviceId_;
};

/// What `DeviceIdentity::generate` makes: the identity and its private key.
struct DeviceIdentity::Generated {
    DeviceIdentity identity;
    crypto::SecretBytes privateKey;
};

}  // namespace twn::core::channel
