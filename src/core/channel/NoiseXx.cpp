/*
 * Runs one side of Noise XX. The constructors set up the local keys and mix the prologue into the
 * hash; six friend step functions then write and read the three messages against the shared
 * symmetric state. Each DH output goes through mixKey in pattern order, so two sides agree only if
 * their steps pair as write1/read1, write2/read2 and write3/read3. A short message or an absent
 * X25519 result throws HandshakeAbort. split yields the transport keys, and wipe drops the
 * ephemeral key and clears the state.
 */
#include "core/channel/NoiseXx.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/channel/HandshakeFailure.hpp"

namespace twn::core::channel {

namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

NoiseXx::Key toKey(ByteView bytes) {
    return crypto::PublicKey::fromBytes(bytes);
}

void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

/// Reads the message front to back; running short is a malformed message, never an overread.
class Cursor {
public:
    explicit Cursor(ByteView message) : rest_(message) {}
    // Hands out the next size bytes and advances. For example, a 20-byte message 2 aborts as
    // Malformed at the first take of 32.
    ByteView take(std::size_t size) {
        if (rest_.size() < size) throw HandshakeAbort(handshake_failure::Malformed{});
        const auto taken = rest_.first(size);
        rest_ = rest_.subspan(size);
        return taken;
    }
    // What follows the taken tokens is the payload, possibly empty, and goes whole to
    // decryptAndHash.
    ByteView rest() const { return rest_; }

private:
    ByteView rest_;
};

}  // namespace

NoiseXx::NoiseXx(const crypto::CryptoProvider& crypto, ByteView staticPrivate, ByteView staticPublic,
                 ByteView ephemeralPrivate, ByteView prologue)
    : crypto_(crypto), s_(nullptr), e_(crypto::SecretBytes::copyOf(ephemeralPrivate)), state_(crypto) {
    if (staticPrivate.size() != KEY_LENGTH || ephemeralPrivate.size() != KEY_LENGTH) {
        throw std::invalid_argument("private key must be 32 bytes");
    }
    if (staticPublic.size() != KEY_LENGTH) throw std::invalid_argument("public key must be 32 bytes");
    ownStatic_ = crypto_.x25519PrivateKey(staticPrivate);
    // Both constructors leave the steps a single pointer for the static key.
    s_ = ownStatic_.get();
    sPublic_ = toKey(staticPublic);
    eKey_ = crypto_.x25519PrivateKey(e_.span());
    ePublic_ = eKey_->publicKey();
    // Both sides must mix the same prologue bytes here first, or their hashes never agree.
    state_.mixHash(prologue);
}

NoiseXx::NoiseXx(const crypto::CryptoProvider& crypto, const crypto::X25519PrivateKey& staticKey,
                 std::unique_ptr<crypto::X25519PrivateKey> ephemeral, ByteView prologue)
    : crypto_(crypto), s_(&staticKey), sPublic_(staticKey.publicKey()), eKey_(std::move(ephemeral)), state_(crypto) {
    if (!eKey_) throw std::invalid_argument("an ephemeral key is required");
    ePublic_ = eKey_->publicKey();
    state_.mixHash(prologue);
}

crypto::SecretBytes NoiseXx::dh(ByteView privateKey, ByteView publicKey) const {
    auto shared = crypto_.x25519(privateKey, publicKey);
    // An empty result from the provider aborts the handshake instead of being mixed into the
    // state.
    if (!shared) throw HandshakeAbort(handshake_failure::DegenerateKey{});
    return std::move(*shared);
}

crypto::SecretBytes NoiseXx::dh(const crypto::X25519PrivateKey& privateKey, ByteView publicKey) const {
    auto shared = crypto_.x25519Agree(privateKey, publicKey);
    if (!shared) throw HandshakeAbort(handshake_failure::DegenerateKey{});
    return std::move(*shared);
}

const crypto::X25519PrivateKey& NoiseXx::ephemeralKey() const {
    // After wipe() the ephemeral key is gone; a step that still needs it is misuse, not a peer
    // failure.
    if (!eKey_) throw std::logic_error("the ephemeral key was wiped");
    return *eKey_;
}

TransportKeys NoiseXx::split() const {
    // Being const, split leaves the chaining key intact; the caller still has to wipe afterwards.
    auto [k1, k2] = state_.hkdf({});
    return TransportKeys{state_.handshakeHash(), std::move(k1), std::move(k2)};
}

void NoiseXx::wipe() {
    e_.wipe();
    eKey_.reset();
    state_.wipe();
}

Bytes initiatorWrite1(NoiseXx& noise, ByteView payload) {
    Bytes message(noise.ePublic_.begin(), noise.ePublic_.end());
    noise.state_.mixHash(noise.ePublic_);
    append(message, noise.state_.encryptAndHash(payload));
    return message;
}

Bytes responderRead1(NoiseXx& noise, ByteView message) {
    Cursor cursor(message);
    // Setting re_ is what responderWrite2 and responderRead3 check as proof that message 1 was
    // read.
    noise.re_ = toKey(cursor.take(NoiseXx::KEY_LENGTH));
    noise.state_.mixHash(*noise.re_);
    return noise.state_.decryptAndHash(cursor.rest());
}

Bytes responderWrite2(NoiseXx& noise, ByteView payload) {
    if (!noise.re_) throw std::logic_error("message 1 has not been read");
    Bytes message(noise.ePublic_.begin(), noise.ePublic_.end());
    noise.state_.mixHash(noise.ePublic_);
    // ee is mixed before sPublic_ is encrypted, so the static key travels under a DH-derived key.
    auto ee = noise.dh(noise.ephemeralKey(), *noise.re_);
    noise.state_.mixKey(ee);
    append(message, noise.state_.encryptAndHash(noise.sPublic_));
    // es pairs the responder's static key with the initiator's ephemeral key, matching
    // initiatorRead2's ephemeral-with-static.
    auto es = noise.dh(*noise.s_, *noise.re_);
    noise.state_.mixKey(es);
    append(message, noise.state_.encryptAndHash(payload));
    return message;
}

Bytes initiatorRead2(NoiseXx& noise, ByteView message) {
    Cursor cursor(message);
    // Mirrors responderWrite2 token for token, so both states take identical hash and key inputs.
    noise.re_ = toKey(cursor.take(NoiseXx::KEY_LENGTH));
    noise.state_.mixHash(*noise.re_);
    auto ee = noise.dh(noise.ephemeralKey(), *noise.re_);
    noise.state_.mixKey(ee);
    // rs_ is set only from the decrypted key and is used at once for es.
    noise.rs_ = toKey(noise.state_.decryptAndHash(cursor.take(NoiseXx::ENCRYPTED_KEY_LENGTH)));
    auto es = noise.dh(noise.ephemeralKey(), *noise.rs_);
    noise.state_.mixKey(es);
    return noise.state_.decryptAndHash(cursor.rest());
}

Bytes initiatorWrite3(NoiseXx& noise, ByteView payload) {
    // On the initiator, only initiatorRead2 sets re_.
    if (!noise.re_) throw std::logic_error("message 2 has not been read");
    Bytes message = noise.state_.encryptAndHash(noise.sPublic_);
    // se pairs the initiator's static key with the responder's ephemeral; responderRead3 computes
    // it from the other ends.
    auto se = noise.dh(*noise.s_, *noise.re_);
    noise.state_.mixKey(se);
    append(message, noise.state_.encryptAndHash(payload));
    return message;
}

Bytes responderRead3(NoiseXx& noise, ByteView message) {
    if (!noise.re_) throw std::logic_error("message 1 has not been read");
    Cursor cursor(message);
    // Message 3 carries no ephemeral key, because the responder already holds re_ from message 1.
    noise.rs_ = toKey(noise.state_.decryptAndHash(cursor.take(NoiseXx::ENCRYPTED_KEY_LENGTH)));
    auto se = noise.dh(noise.ephemeralKey(), *noise.rs_);
    noise.state_.mixKey(se);
    return noise.state_.decryptAndHash(cursor.rest());
}

}  // namespace twn::core::channel
