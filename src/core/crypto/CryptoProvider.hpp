#pragma once
// The one door to cryptography for the core: secure random bytes, X25519, SHA-256, HMAC-SHA-256 and
// AES-256-GCM. Everything that needs cryptography is handed a provider and touches no library itself.
// A provider may be used from several threads at once.

#include "core/crypto/AesGcm.hpp"
#include "core/crypto/SecretBytes.hpp"
#include "core/crypto/Sha256.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace twn::core::crypto {

using Bytes = std::vector<std::uint8_t>;

class CryptoProvider {
public:
    static constexpr std::size_t KEY_SIZE = 32;     // X25519 keys and AES-256 keys
    static constexpr std::size_t NONCE_SIZE = 12;   // AES-GCM nonce
    static constexpr std::size_t TAG_SIZE = 16;     // AES-GCM tag
    static constexpr std::size_t DIGEST_SIZE = 32;  // SHA-256 and HMAC-SHA-256 output

    virtual ~CryptoProvider() = default;

    /// AES-256-GCM bound to a copy of `key`; the caller may overwrite its key at once.
    /// A key that is not 32 bytes throws std::invalid_argument("key must be 32 bytes").
    [[nodiscard]] virtual std::unique_ptr<AesGcm> aesGcm(std::span<const std::uint8_t> key) const = 0;
    /// The 32-byte HMAC-SHA-256 of `data` under `key` (any key length).
    [[nodiscard]] virtual SecretBytes hmacSha256(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> data) const = 0;
    /// `size` bytes from the system's cryptographic random generator, held as a secret because most
    /// callers make keys of them.
    [[nodiscard]] virtual SecretBytes randomBytes(std::size_t size) const = 0;
    /// A new SHA-256 hasher.
    [[nodiscard]] virtual std::unique_ptr<Sha256> sha256() const = 0;
    /// The 32-byte X25519 shared secret, or none when `peerPublicKey` is not 32 bytes or the secret is
    /// all zero (a low-order peer key). A private key that is not 32 bytes throws
    /// std::invalid_argument("private key must be 32 bytes").
    [[nodiscard]] virtual std::optional<SecretBytes> x25519(std::span<const std::uint8_t> privateKey,
                                                            std::span<const std::uint8_t> peerPublicKey) const = 0;
    /// The 32-byte X25519 public key of `privateKey` (used as given; X25519 clamps it itself).
    /// A private key that is not 32 bytes throws std::invalid_argument("private key must be 32 bytes").
    [[nodiscard]] virtual Bytes x25519PublicKey(std::span<const std::uint8_t> privateKey) const = 0;
};

/// The SHA-256 of `bytes` through a new hasher of `crypto`.
[[nodiscard]] Bytes sha256(const CryptoProvider& crypto, std::span<const std::uint8_t> bytes);

}  // namespace twn::core::crypto
