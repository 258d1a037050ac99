/*
 * Wraps the real platform provider so that each secret buffer it returns, and each key copy its
 * ciphers make, has its data pointer recorded as not wiped. Registered as SecretBytes' wipe
 * observer, it removes a pointer once a wipe leaves that buffer all zero, and it passes every wipe
 * event on to the observer it replaced. AES-GCM instances are wrapped so they can be counted while
 * alive, and random bytes can start with fixed bytes queued by the test.
 */
#include "RecordingCryptoProvider.hpp"

#include <algorithm>
#include <vector>

#include "core/crypto/OpenSslCryptoProvider.hpp"

namespace twn::test {

namespace {

using core::crypto::SecretBytes;

// Holds its own SecretBytes copy of the key and registers it, so that copy is counted among the
// secrets a test expects to see wiped. The count of live ciphers goes up in aesGcm and down in
// this destructor.
class RecordingAesGcm final : public core::crypto::AesGcm {
public:
    RecordingAesGcm(const RecordingCryptoProvider& owner, std::unique_ptr<AesGcm> inner,
                    std::span<const std::uint8_t> key)
        : owner_(owner), inner_(std::move(inner)), key_(SecretBytes::copyOf(key)) {
        owner_.track(key_);
    }
    ~RecordingAesGcm() override { owner_.cipherGone(); }

private:
    void sealChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                     std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) override {
        inner_->sealInto(nonce, associatedData, plaintext, out);
    }
    // The inner openInto gets the ciphertext and tag as one buffer, the tag appended after the
    // ciphertext: for example, 20 bytes of ciphertext and a 16-byte tag make 36 bytes.
    bool openChecked(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                     std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                     std::span<std::uint8_t> out) override {
        std::vector<std::uint8_t> sealed(ciphertext.begin(), ciphertext.end());
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        return inner_->openInto(nonce, associatedData, sealed, out);
    }

    const RecordingCryptoProvider& owner_;
    std::unique_ptr<AesGcm> inner_;
    SecretBytes key_;
};

}  // namespace

// previous_ keeps the observer that was installed before, which the destructor puts back.
RecordingCryptoProvider::RecordingCryptoProvider()
    : real_(core::crypto::platformCryptoProvider()), previous_(SecretBytes::setWipeObserver(this)) {}

RecordingCryptoProvider::~RecordingCryptoProvider() {
    SecretBytes::setWipeObserver(previous_);
}

// The real cipher is made first, so if that throws the live count is not raised.
std::unique_ptr<core::crypto::AesGcm> RecordingCryptoProvider::aesGcm(std::span<const std::uint8_t> key) const {
    auto inner = real_.aesGcm(key);
    {
        std::lock_guard lock(mutex_);
        ++liveCiphers_;
    }
    return std::make_unique<RecordingAesGcm>(*this, std::move(inner), key);
}

SecretBytes RecordingCryptoProvider::hmacSha256(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> data) const {
    return tracked(real_.hmacSha256(key, data));
}

// Real bytes are drawn first, then their leading bytes are replaced with queued ones. With 5
// queued, a request for 3 takes 3 and leaves 2; a following request for 8 gets 2 fixed bytes, then
// 6 real ones.
SecretBytes RecordingCryptoProvider::randomBytes(std::size_t size) const {
    SecretBytes bytes = real_.randomBytes(size);
    {
        std::lock_guard lock(mutex_);
        const std::size_t fixed = std::min(size, queuedRandom_.size());
        std::copy_n(queuedRandom_.begin(), fixed, bytes.begin());
        queuedRandom_.erase(queuedRandom_.begin(), queuedRandom_.begin() + static_cast<std::ptrdiff_t>(fixed));
    }
    return tracked(std::move(bytes));
}

std::unique_ptr<core::crypto::Sha256> RecordingCryptoProvider::sha256() const {
    return real_.sha256();
}

std::optional<SecretBytes> RecordingCryptoProvider::x25519(std::span<const std::uint8_t> privateKey,
                                                           std::span<const std::uint8_t> peerPublicKey) const {
    auto secret = real_.x25519(privateKey, peerPublicKey);
    if (!secret) return std::nullopt;
    return tracked(std::move(*secret));
}

core::crypto::PublicKey RecordingCryptoProvider::x25519PublicKey(std::span<const std::uint8_t> privateKey) const {
    return real_.x25519PublicKey(privateKey);
}

// Agrees through the key object itself rather than real_, but the result is still tracked.
std::optional<SecretBytes> RecordingCryptoProvider::x25519Agree(const core::crypto::X25519PrivateKey& privateKey,
                                                                std::span<const std::uint8_t> peerPublicKey) const {
    auto secret = privateKey.agree(peerPublicKey);
    if (!secret) return std::nullopt;
    return tracked(std::move(*secret));
}

std::size_t RecordingCryptoProvider::secretsHandedOut() const {
    std::lock_guard lock(mutex_);
    return handedOut_;
}

std::size_t RecordingCryptoProvider::secretsNotWiped() const {
    std::lock_guard lock(mutex_);
    return notWiped_.size();
}

std::size_t RecordingCryptoProvider::liveCiphers() const {
    std::lock_guard lock(mutex_);
    return liveCiphers_;
}

void RecordingCryptoProvider::queueRandom(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queuedRandom_.insert(queuedRandom_.end(), bytes.begin(), bytes.end());
}

// Empty secrets are not counted. Buffers are keyed by address, so two secrets at the same address
// raise handedOut_ twice but leave a single entry in notWiped_.
void RecordingCryptoProvider::track(const SecretBytes& secret) const {
    if (secret.empty()) return;
    std::lock_guard lock(mutex_);
    ++handedOut_;
    notWiped_.insert(secret.data());
}

void RecordingCryptoProvider::cipherGone() const {
    std::lock_guard lock(mutex_);
    --liveCiphers_;
}

// Only a wipe that leaves every byte zero counts; the event goes to the previous observer either
// way.
void RecordingCryptoProvider::wiped(std::span<const std::uint8_t> wiped) noexcept {
    const bool allZero = std::all_of(wiped.begin(), wiped.end(), [](std::uint8_t b) { return b == 0; });
    if (allZero) {
        std::lock_guard lock(mutex_);
        notWiped_.erase(wiped.data());
    }
    if (previous_) previous_->wiped(wiped);
}

SecretBytes RecordingCryptoProvider::tracked(SecretBytes secret) const {
    track(secret);
    return secret;
}

}  // namespace twn::test
