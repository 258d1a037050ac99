/*
 * Supplies fallback X25519 key handling for providers that keep no prepared form of a key. Such a
 * key wraps a copy of the raw bytes and derives its public key once. On each agreement it calls
 * back into its provider's x25519. The file also holds a one-shot SHA-256 helper.
 */
#include "core/crypto/CryptoProvider.hpp"

namespace twn::core::crypto {

namespace {

// A provider's key when it keeps no prepared form: the raw bytes, given to the provider for each agreement.
class HeldX25519Key final : public X25519PrivateKey {
public:
    // The base is built first, so a key that is not 32 bytes throws from x25519PublicKey before
    // any copy is made.
    HeldX25519Key(const CryptoProvider& crypto, std::span<const std::uint8_t> privateKey)
        : X25519PrivateKey(crypto.x25519PublicKey(privateKey)),
          crypto_(crypto),
          privateKey_(SecretBytes::copyOf(privateKey)) {}

    [[nodiscard]] std::optional<SecretBytes> agree(std::span<const std::uint8_t> peerPublicKey) const override {
        return crypto_.x25519(privateKey_.span(), peerPublicKey);
    }

private:
    // Only a reference is held, so the provider must outlive this key.
    const CryptoProvider& crypto_;
    SecretBytes privateKey_;
};

}  // namespace

std::unique_ptr<X25519PrivateKey> CryptoProvider::x25519PrivateKey(std::span<const std::uint8_t> privateKey) const {
    return std::make_unique<HeldX25519Key>(*this, privateKey);
}

std::optional<SecretBytes> CryptoProvider::x25519Agree(const X25519PrivateKey& privateKey,
                                                       std::span<const std::uint8_t> peerPublicKey) const {
    return privateKey.agree(peerPublicKey);
}

Bytes sha256(const CryptoProvider& crypto, std::span<const std::uint8_t> bytes) {
    // Each call makes a fresh hasher, so calls share no hashing state.
    const auto hasher = crypto.sha256();
    hasher->update(bytes);
    return hasher->digest();
}

}  // namespace twn::core::crypto
