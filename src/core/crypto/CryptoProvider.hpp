#pragma once
// The one door to cryptography for the core: secure random bytes, X25519, SHA-256, HMAC-SHA-256 and
// AES-256-GCM. Everything that needs cryptography is handed a provider and touches no library itself.
// A provider may be used from several threads at once.

#include "core/crypto/AesGcm.hpp"
#include "core/crypto/PublicKey.hpp"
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

/// An X25519 private key made ready once for any number of agreements, so a device's static key is
/// not prepared again for every handshake. Made by a provider and used with that provider only; it
/// cannot be copied, and its secret is wiped when it is destroyed.
class X25519PrivateKey {
public:
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;
    virtual ~X25519PrivateKey() = default;

    [[nodiscard]] const PublicKey& publicKey() const { return publicKey_; }
    /// The shared secret with `peerPublicKey`, as `CryptoProvider::x25519` gives it.
    [[nodiscard]] virtual std::optional<SecretBytes> agree(std::span<const std::uint8_t> peerPublicKey) const = 0;

protected:
    explicit X25519PrivateKey(const PublicKey& publicKey) : publicKey_(publicKey) {}

private:
    PublicKey publicKey_;
};

class CryptoProvider {
public:
    static constexpr std::size_t KEY_SIZE = PublicKey::SIZE;  // X25519 keys and AES-256 keys
    static constexpr std::size_t DIGEST_SIZE = 32;            // SHA-256 and HMAC-SHA-256 output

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
    /// The X25519 public key of `privateKey` (used as given; X25519 clamps it itself).
    /// A private key that is not 32 bytes throws std::invalid_argument("private key must be 32 bytes").
    [[nodiscard]] virtual PublicKey x25519PublicKey(std::span<const std::uint8_t> privateKey) const = 0;
    /// `privateKey` (copied) made ready for repeated agreements, its public key derived once. A key
    /// that is not 32 bytes throws std::invalid_argument("private key must be 32 bytes").
    [[nodiscard]] virtual std::unique_ptr<X25519PrivateKey> x25519PrivateKey(
        std::span<const std::uint8_t> privateKey) const;
    /// `x25519` with a prepared key (the key's own provider does the work).
    [[nodiscard]] virtual std::optional<SecretBytes> x25519Agree(const X25519PrivateKey& privateKey,
                                                                 std::span<const std::uint8_t> peerPublicKey) const;
};

/// The SHA-256 of `bytes` through a new hasher of `crypto`.
[[nodiscard]] Bytes sha256(const CryptoProvider& crypto, std::span<const std::uint8_t> bytes);

}  // namespace twn::core::crypto
