#include "core/crypto/CryptoProvider.hpp"

namespace twn::core::crypto {

Bytes sha256(const CryptoProvider& crypto, std::span<const std::uint8_t> bytes) {
    const auto hasher = crypto.sha256();
    hasher->update(bytes);
    return hasher->digest();
}

}  // namespace twn::core::crypto
