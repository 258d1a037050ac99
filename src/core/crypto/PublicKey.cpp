/*
 * Out-of-line parts of PublicKey: building one from exactly 32 bytes, its lowercase hex text, and
 * the std::hash that lets keys index unordered containers.
 */
#include "core/crypto/PublicKey.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "core/protocol/Hex.hpp"

namespace twn::core::crypto {

PublicKey PublicKey::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != SIZE) throw std::invalid_argument("public key must be 32 bytes");
    std::array<std::uint8_t, SIZE> copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return PublicKey(copy);
}

std::string PublicKey::hex() const {
    return protocol::toLowercaseHex(bytes_);
}

}  // namespace twn::core::crypto

std::size_t std::hash<twn::core::crypto::PublicKey>::operator()(
    const twn::core::crypto::PublicKey& key) const noexcept {
    // Hashes the raw bytes as a string view, so keys that compare equal bytewise always hash
    // alike.
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    return std::hash<std::string_view>{}(bytes);
}
