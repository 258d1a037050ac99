/*
 * Tracks one Noise handshake. mixHash folds bytes into the hash h_. mixKey folds a Diffie-Hellman
 * output into the chaining key ck_ and replaces the cipher key k_. encryptAndHash and
 * decryptAndHash seal or open under k_, with h_ as associated data, and then hash the ciphertext.
 * Both peers must make the same calls in the same order, or their hashes and keys drift apart.
 */
#include "core/channel/SymmetricState.hpp"

#include <algorithm>

#include "core/channel/HandshakeFailure.hpp"
#include "core/channel/Nonce.hpp"

namespace twn::core::channel {

// Two HMAC rounds: temp = HMAC(ck, ikm), out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 || 0x02);
// with 32-byte digests, input2 is 33 bytes.
std::pair<crypto::SecretBytes, crypto::SecretBytes> noiseHkdf(const crypto::CryptoProvider& crypto,
                                                              std::span<const std::uint8_t> chainingKey,
                                                              std::span<const std::uint8_t> ikm) {
    const crypto::SecretBytes temp = crypto.hmacSha256(chainingKey, ikm);
    const std::uint8_t one[] = {0x01};
    crypto::SecretBytes out1 = crypto.hmacSha256(temp.span(), one);
    crypto::SecretBytes input2(out1.size() + 1);
    std::copy(out1.span().begin(), out1.span().end(), input2.data());
    input2.data()[out1.size()] = 0x02;
    crypto::SecretBytes out2 = crypto.hmacSha256(temp.span(), input2.span());
    return {std::move(out1), std::move(out2)};
}

SymmetricState::SymmetricState(const crypto::CryptoProvider& crypto) : crypto_(crypto), ck_(HASH_LENGTH) {
    // The 28-byte name is copied unhashed into the zeroed 32-byte h_, leaving 4 zero bytes; the
    // name must be at most 32 bytes to fit.
    std::copy(PROTOCOL_NAME.begin(), PROTOCOL_NAME.end(), h_.begin());
    std::copy(h_.begin(), h_.end(), ck_.data());
}

void SymmetricState::mixHash(std::span<const std::uint8_t> data) {
    auto hasher = crypto_.sha256();
    hasher->update(h_);
    hasher->update(data);
    const auto digest = hasher->digest();
    std::copy(digest.begin(), digest.end(), h_.begin());
}

std::pair<crypto::SecretBytes, crypto::SecretBytes> SymmetricState::hkdf(std::span<const std::uint8_t> ikm) const {
    return noiseHkdf(crypto_, ck_.span(), ikm);
}

void SymmetricState::mixKey(crypto::SecretBytes& ikm) {
    // Derived before wipe(), because wipe() zeroes the ck_ that hkdf reads.
    auto [newCk, newK] = hkdf(ikm.span());
    ikm.wipe();
    wipe();
    ck_ = std::move(newCk);
    k_ = std::move(newK);
    n_ = 0;
}

std::vector<std::uint8_t> SymmetricState::encryptAndHash(std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> ciphertext;
    if (k_) {
        const auto aead = crypto_.aesGcm(k_->span());
        const auto iv = nonce(n_);
        // The counter advances before sealing, so each key uses nonces 0, 1, 2 in turn, and a seal
        // that throws still uses up its nonce.
        ++n_;
        ciphertext = aead->seal(iv, h_, plaintext);
    } else {
        ciphertext.assign(plaintext.begin(), plaintext.end());
    }
    mixHash(ciphertext);
    return ciphertext;
}

std::vector<std::uint8_t> SymmetricState::decryptAndHash(std::span<const std::uint8_t> ciphertext) {
    std::vector<std::uint8_t> plaintext;
    if (k_) {
        const auto aead = crypto_.aesGcm(k_->span());
        const auto iv = nonce(n_);
        ++n_;
        auto opened = aead->open(iv, h_, ciphertext);
        // Thrown before mixHash, so h_ keeps its value while n_ has already advanced.
        if (!opened) throw HandshakeAbort(handshake_failure::DecryptionFailed{});
        plaintext = std::move(*opened);
    } else {
        plaintext.assign(ciphertext.begin(), ciphertext.end());
    }
    // The ciphertext, not the plaintext, is hashed, which matches what encryptAndHash hashes on
    // the sending side.
    mixHash(ciphertext);
    return plaintext;
}

void SymmetricState::wipe() {
    ck_.wipe();
    if (k_) k_->wipe();
}

std::span<const std::uint8_t> SymmetricState::cipherKey() const {
    if (!k_) return {};
    return k_->span();
}

}  // namespace twn::core::channel
