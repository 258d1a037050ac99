#pragma once
// The Noise symmetric state of one handshake ("Noise_XX_25519_AESGCM_SHA256"): the handshake hash,
// the chaining key and the current handshake cipher key with its nonce counter.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto/CryptoProvider.hpp"
#include "core/crypto/SecretBytes.hpp"

namespace twn::core::channel {

class SymmetricState {
public:
    static constexpr std::size_t HASH_LENGTH = 32;
    static constexpr std::string_view PROTOCOL_NAME = "Noise_XX_25519_AESGCM_SHA256";

    /// h is the protocol name padded with zeros to 32 bytes; ck is a copy of h; no cipher key yet.
    explicit SymmetricState(const crypto::CryptoProvider& crypto);

    SymmetricState(const SymmetricState&) = delete;
    SymmetricState& operator=(const SymmetricState&) = delete;

    /// h = SHA-256(h || data).
    void mixHash(std::span<const std::uint8_t> data);
    /// Derives the next chaining key and cipher key from `ikm` (a Diffie-Hellman output), then fills
    /// `ikm` with zeros and resets the nonce counter.
    void mixKey(crypto::SecretBytes& ikm);
    /// The sealed plaintext with a key, the plaintext itself without; either way mixed into h.
    [[nodiscard]] std::vector<std::uint8_t> encryptAndHash(std::span<const std::uint8_t> plaintext);
    /// The opened plaintext with a key, the ciphertext itself without; the ciphertext is mixed into h.
    /// A ciphertext that does not authenticate throws HandshakeAbort(DecryptionFailed).
    [[nodiscard]] std::vector<std::uint8_t> decryptAndHash(std::span<const std::uint8_t> ciphertext);
    /// The Noise key derivation with two outputs, keyed by the current chaining key.
    [[nodiscard]] std::pair<crypto::SecretBytes, crypto::SecretBytes> hkdf(std::span<const std::uint8_t> ikm) const;
    /// Fills the chaining key and, when present, the cipher key with zeros.
    void wipe();

    [[nodiscard]] const std::array<std::uint8_t, HASH_LENGTH>& handshakeHash() const { return h_; }
    [[nodiscard]] std::span<const std::uint8_t> chainingKey() const { return ck_.span(); }
    [[nodiscard]] bool hasKey() const { return k_.has_value(); }
    /// The current cipher key; empty before the first mixKey.
    [[nodiscard]] std::span<const std::uint8_t> cipherKey() const;
    [[nodiscard]] std::uint64_t nonceCounter() const { return n_; }

private:
    const crypto::CryptoProvider& crypto_;
    std::array<std::uint8_t, HASH_LENGTH> h_{};
    crypto::SecretBytes ck_;
    std::optional<crypto::SecretBytes> k_;
    std::uint64_t n_ = 0;
};

/// The Noise key derivation (HMAC-SHA-256, two 32-byte outputs) under `chainingKey`.
[[nodiscard]] std::pair<crypto::SecretBytes, crypto::SecretBytes> noiseHkdf(const crypto::CryptoProvider& crypto,
                                                                            std::span<const std::uint8_t> chainingKey,
                                                                            std::span<const std::uint8_t> ikm);

}  // namespace twn::core::channel
