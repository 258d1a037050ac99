#pragma once
// A provider for tests that forwards to a real one and keeps track of every secret it hands out
// (random bytes, X25519 shared secrets, HMAC outputs) until that secret has been wiped, whether by
// an explicit `wipe()` or by being destroyed. While it lives it is the process's wipe observer
// (chained to any observer installed before it), so a test can ask whether the code under test
// left any secret of the provider's unwiped. Include as "core/crypto/RecordingCryptoProvider.hpp".

#include "core/crypto/OpenSslCryptoProvider.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <set>

namespace twn::core::crypto::testing {

class RecordingCryptoProvider final : public CryptoProvider, private SecretBytes::WipeObserver {
public:
    explicit RecordingCryptoProvider(const CryptoProvider& inner = platformCryptoProvider())
        : inner_(inner), previous_(SecretBytes::setWipeObserver(this)) {}
    ~RecordingCryptoProvider() { SecretBytes::setWipeObserver(previous_); }
    RecordingCryptoProvider(const RecordingCryptoProvider&) = delete;
    RecordingCryptoProvider& operator=(const RecordingCryptoProvider&) = delete;

    /// How many secrets this provider has handed out so far.
    [[nodiscard]] std::size_t handedOut() const {
        const std::lock_guard lock(mutex_);
        return handedOut_;
    }
    /// How many of them have not been wiped yet.
    [[nodiscard]] std::size_t unwiped() const {
        const std::lock_guard lock(mutex_);
        return outstanding_.size();
    }

    [[nodiscard]] std::unique_ptr<AesGcm> aesGcm(std::span<const std::uint8_t> key) const override {
        return inner_.aesGcm(key);
    }
    [[nodiscard]] SecretBytes hmacSha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data) const override {
        return record(inner_.hmacSha256(key, data));
    }
    [[nodiscard]] SecretBytes randomBytes(std::size_t size) const override { return record(inner_.randomBytes(size)); }
    [[nodiscard]] std::unique_ptr<Sha256> sha256() const override { return inner_.sha256(); }
    [[nodiscard]] std::optional<SecretBytes> x25519(std::span<const std::uint8_t> privateKey,
                                                    std::span<const std::uint8_t> peerPublicKey) const override {
        auto secret = inner_.x25519(privateKey, peerPublicKey);
        if (secret) *secret = record(std::move(*secret));
        return secret;
    }
    [[nodiscard]] Bytes x25519PublicKey(std::span<const std::uint8_t> privateKey) const override {
        return inner_.x25519PublicKey(privateKey);
    }

private:
    // A secret keeps its buffer when moved, so the buffer's address identifies it until it is wiped.
    SecretBytes record(SecretBytes secret) const {
        const std::lock_guard lock(mutex_);
        ++handedOut_;
        if (!secret.empty()) outstanding_.insert(secret.data());
        return secret;
    }

    void wiped(std::span<const std::uint8_t> bytes) noexcept override {
        {
            const std::lock_guard lock(mutex_);
            if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
                outstanding_.erase(bytes.data());
            }
        }
        if (previous_) previous_->wiped(bytes);
    }

    const CryptoProvider& inner_;
    SecretBytes::WipeObserver* previous_;
    mutable std::mutex mutex_;
    mutable std::size_t handedOut_ = 0;
    mutable std::set<const std::uint8_t*> outstanding_;
};

}  // namespace twn::core::crypto::testing
