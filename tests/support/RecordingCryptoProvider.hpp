#pragma once
// A crypto provider for tests that forwards to the real one and keeps track of every secret buffer it
// hands out (HMAC outputs, random bytes, X25519 secrets, the key copy of each AES-GCM), so a test can
// check that all of them were wiped, whatever way the code under test ended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/crypto/CryptoProvider.hpp"
#include "core/crypto/SecretBytes.hpp"

namespace twn::test {

class RecordingCryptoProvider final : public core::crypto::CryptoProvider,
                                      private core::crypto::SecretBytes::WipeObserver {
public:
    /// Installs itself as the process's wipe observer until it is destroyed, passing every event on
    /// to the observer installed before it.
    RecordingCryptoProvider();
    ~RecordingCryptoProvider() override;

    [[nodiscard]] std::unique_ptr<core::crypto::AesGcm> aesGcm(std::span<const std::uint8_t> key) const override;
    [[nodiscard]] core::crypto::SecretBytes hmacSha256(std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> data) const override;
    [[nodiscard]] core::crypto::SecretBytes randomBytes(std::size_t size) const override;
    [[nodiscard]] std::unique_ptr<core::crypto::Sha256> sha256() const override;
    [[nodiscard]] std::optional<core::crypto::SecretBytes> x25519(
        std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> peerPublicKey) const override;
    [[nodiscard]] core::crypto::PublicKey x25519PublicKey(std::span<const std::uint8_t> privateKey) const override;
    [[nodiscard]] std::optional<core::crypto::SecretBytes> x25519Agree(
        const core::crypto::X25519PrivateKey& privateKey, std::span<const std::uint8_t> peerPublicKey) const override;

    /// Secret buffers handed out so far.
    [[nodiscard]] std::size_t secretsHandedOut() const;
    /// Handed-out secret buffers that have not been wiped yet.
    [[nodiscard]] std::size_t secretsNotWiped() const;
    /// AES-GCM instances made and not destroyed yet.
    [[nodiscard]] std::size_t liveCiphers() const;
    /// Fixed bytes for the next `randomBytes` calls, in order (then real random bytes again).
    void queueRandom(std::span<const std::uint8_t> bytes);

    /// Registers a secret buffer made outside the provider (used by its ciphers).
    void track(const core::crypto::SecretBytes& secret) const;
    void cipherGone() const;

private:
    void wiped(std::span<const std::uint8_t> wiped) noexcept override;
    core::crypto::SecretBytes tracked(core::crypto::SecretBytes secret) const;

    const core::crypto::CryptoProvider& real_;
    core::crypto::SecretBytes::WipeObserver* previous_;
    mutable std::mutex mutex_;
    mutable std::unordered_set<const std::uint8_t*> notWiped_;
    mutable std::size_t handedOut_ = 0;
    mutable std::size_t liveCiphers_ = 0;
    mutable std::vector<std::uint8_t> queuedRandom_;
};

}  // namespace twn::test
