/*
 * Builds device identities, either from a stored private key or from fresh random bytes whose key
 * goes back to the caller.
 */
#include "core/channel/DeviceIdentity.hpp"

namespace twn::core::channel {

DeviceIdentity DeviceIdentity::fromPrivateKey(const crypto::CryptoProvider& crypto,
                                              std::span<const std::uint8_t> privateKey) {
    auto key = crypto.x25519PrivateKey(privateKey);
    // The id is derived from the SHA-256 of the public key, so the same private key gives the same
    // id on every start.
    auto deviceId = protocol::DeviceId::fromDigest(crypto::sha256(crypto, key->publicKey()));
    return DeviceIdentity(crypto::SecretBytes::copyOf(privateKey), std::move(key), std::move(deviceId));
}

DeviceIdentity::Generated DeviceIdentity::generate(const crypto::CryptoProvider& crypto) {
    auto privateKey = crypto.randomBytes(crypto::PublicKey::SIZE);
    auto identity = fromPrivateKey(crypto, privateKey);
    return Generated{std::move(identity), std::move(privateKey)};
}

}  // namespace twn::core::channel
