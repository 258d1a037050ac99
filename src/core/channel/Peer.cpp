#include "core/channel/Peer.hpp"

#include <stdexcept>

namespace twn::core::channel {

Peer Peer::fromPublicKey(const crypto::CryptoProvider& crypto, std::span<const std::uint8_t> publicKey) {
    if (publicKey.size() != crypto::CryptoProvider::KEY_SIZE) {
        throw std::invalid_argument("public key must be 32 bytes");
    }
    auto deviceId = protocol::DeviceId::fromDigest(crypto::sha256(crypto, publicKey));
    return Peer(std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()), std::move(deviceId));
}

std::string Peer::toString() const {
    return "Peer(publicKey=" + protocol::toLowercaseHex(publicKey_) + ", deviceId=" + deviceId_.hex() + ")";
}

}  // namespace twn::core::channel
