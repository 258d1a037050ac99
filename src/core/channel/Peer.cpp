/*
 * Builds a Peer from a raw static public key, derives its device id from the key's SHA-256 digest,
 * and formats both as hex.
 */
#include "core/channel/Peer.hpp"

namespace twn::core::channel {

Peer Peer::fromPublicKey(const crypto::CryptoProvider& crypto, std::span<const std::uint8_t> publicKey) {
    const auto key = crypto::PublicKey::fromBytes(publicKey);
    auto deviceId = protocol::DeviceId::fromDigest(crypto::sha256(crypto, key));
    return Peer(key, std::move(deviceId));
}

std::string Peer::toString() const {
    return "Peer(publicKey=" + publicKey_.hex() + ", deviceId=" + deviceId_.hex() + ")";
}

}  // namespace twn::core::channel
