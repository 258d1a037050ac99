#include "core/channel/DeviceIdentity.hpp"

namespace twn::core::channel {

DeviceIdentity DeviceIdentity::fromPrivateKey(const crypto::CryptoProvider& crypto,
                                              std::span<const std::uint8_t> privateKey) {
    auto publicKey = crypto.x25519PublicKey(privateKey);
    auto deviceId = protocol::DeviceId::fromDigest(crypto::sha256(crypto, publicKey));
    return DeviceIdentity(crypto::SecretBytes::copyOf(privateKey), std::move(publicKey), std::move(deviceId));
}

DeviceIdentity::Generated DeviceIdentity::generate(const crypto::CryptoProvider& crypto) {
    auto privateKey = crypto.randomBytes(crypto::CryptoProvider::KEY_SIZE);
    auto identity = fromPrivateKey(crypto, privateKey);
    return Generated{std::move(identity), std::move(privateKey)};
}

}  // namespace twn::core::channel
