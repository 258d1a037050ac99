#pragma once
// One side of a "Noise_XX_25519_AESGCM_SHA256" handshake: its static and ephemeral keys, what it
// has learnt of the peer, and the symmetric state; plus the six message steps of the XX pattern.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/channel/SymmetricState.hpp"
#include "core/channel/TransportKeys.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/crypto/SecretBytes.hpp"

namespace twn::core::channel {

class NoiseXx {
public:
    static constexpr std::size_t KEY_LENGTH = crypto::PublicKey::SIZE;
    static constexpr std::size_t TAG_LENGTH = crypto::AesGcm::TAG_SIZE;
    static constexpr std::size_t ENCRYPTED_KEY_LENGTH = KEY_LENGTH + TAG_LENGTH;
    /// The payload of the first message, which this system leaves empty.
    static constexpr std::span<const std::uint8_t> EMPTY_PAYLOAD{};

    using Key = crypto::PublicKey;

    /// Copies both private keys (the caller keeps and wipes its own); mixes `prologue` into the hash.
    /// The ephemeral key is the caller's so that a test can fix it; the handshake draws it at random.
    /// Keys that are not 32 bytes throw std::invalid_argument.
    NoiseXx(const crypto::CryptoProvider& crypto, std::span<const std::uint8_t> staticPrivate,
            std::span<const std::uint8_t> staticPublic, std::span<const std::uint8_t> ephemeralPrivate,
            std::span<const std::uint8_t> prologue);
    /// With keys already prepared: `staticKey` (a device's, borrowed for the life of this state) and
    /// `ephemeral` (taken over; destroyed by `wipe`).
    NoiseXx(const crypto::CryptoProvider& crypto, const crypto::X25519PrivateKey& staticKey,
            std::unique_ptr<crypto::X25519PrivateKey> ephemeral, std::span<const std::uint8_t> prologue);

    NoiseXx(const NoiseXx&) = delete;
    NoiseXx& operator=(const NoiseXx&) = delete;

    /// X25519 of the two keys; an absent result throws HandshakeAbort(DegenerateKey).
    [[nodiscard]] crypto::SecretBytes dh(std::span<const std::uint8_t> privateKey,
                                         std::span<const std::uint8_t> publicKey) const;
    /// The final handshake hash and the two transport keys; leaves the state as it is.
    [[nodiscard]] TransportKeys split() const;
    /// Fills the ephemeral private key, the chaining key and the cipher key with zeros.
    void wipe();
    /// X25519 of a prepared key and `publicKey`; an absent result throws HandshakeAbort(DegenerateKey).
    [[nodiscard]] crypto::SecretBytes dh(const crypto::X25519PrivateKey& privateKey,
                                         std::span<const std::uint8_t> publicKey) const;

    [[nodiscard]] SymmetricState& state() { return state_; }
    [[nodiscard]] const SymmetricState& state() const { return state_; }
    [[nodiscard]] const Key& staticPublic() const { return sPublic_; }
    [[nodiscard]] const Key& ephemeralPublic() const { return ePublic_; }
    [[nodiscard]] const std::optional<Key>& remoteEphemeral() const { return re_; }
    [[nodiscard]] const std::optional<Key>& remoteStatic() const { return rs_; }
    /// The ephemeral private key as held now (zeros after wipe).
    [[nodiscard]] std::span<const std::uint8_t> ephemeralPrivate() const { return e_.span(); }

private:
    const crypto::X25519PrivateKey& ephemeralKey() const;

    friend std::vector<std::uint8_t> initiatorWrite1(NoiseXx&, std::span<const std::uint8_t>);
    friend std::vector<std::uint8_t> initiatorRead2(NoiseXx&, std::span<const std::uint8_t>);
    friend std::vector<std::uint8_t> initiatorWrite3(NoiseXx&, std::span<const std::uint8_t>);
    friend std::vector<std::uint8_t> responderRead1(NoiseXx&, std::span<const std::uint8_t>);
    friend std::vector<std::uint8_t> responderWrite2(NoiseXx&, std::span<const std::uint8_t>);
    friend std::vector<std::uint8_t> responderRead3(NoiseXx&, std::span<const std::uint8_t>);

    const crypto::CryptoProvider& crypto_;
    std::unique_ptr<crypto::X25519PrivateKey> ownStatic_;  // when made from raw bytes
    const crypto::X25519PrivateKey* s_;
    Key sPublic_{};
    crypto::SecretBytes e_;  // the raw ephemeral key, when given as bytes
    std::unique_ptr<crypto::X25519PrivateKey> eKey_;
    Key ePublic_{};
    SymmetricState state_;
    std::optional<Key> re_;
    std::optional<Key> rs_;
};

// The six steps of the XX pattern. A write step returns the whole message body; a read step takes
// the whole body and returns the payload. A body too short for its tokens throws
// HandshakeAbort(Malformed); the length windows themselves are the handshake's to check.

/// -> e, payload. With the empty payload the body is the 32-byte ephemeral public key, so a caller that
/// sent that key before it could make the state (it needs the peer's preamble for the prologue) calls
/// this step afterwards for its effect on the hash and need not send the result again.
[[nodiscard]] std::vector<std::uint8_t> initiatorWrite1(NoiseXx& noise, std::span<const std::uint8_t> payload);
/// <- e, ee, s, es, payload. Afterwards remoteStatic() holds the responder's static key.
[[nodiscard]] std::vector<std::uint8_t> initiatorRead2(NoiseXx& noise, std::span<const std::uint8_t> message);
/// -> s, se, payload.
[[nodiscard]] std::vector<std::uint8_t> initiatorWrite3(NoiseXx& noise, std::span<const std::uint8_t> payload);
/// <- e, payload.
[[nodiscard]] std::vector<std::uint8_t> responderRead1(NoiseXx& noise, std::span<const std::uint8_t> message);
/// -> e, ee, s, es, payload.
[[nodiscard]] std::vector<std::uint8_t> responderWrite2(NoiseXx& noise, std::span<const std::uint8_t> payload);
/// <- s, se, payload. Afterwards remoteStatic() holds the initiator's static key.
[[nodiscard]] std::vector<std::uint8_t> responderRead3(NoiseXx& noise, std::span<const std::uint8_t> message);

}  // namespace twn::core::channel
