#pragma once
// The 12-byte AES-GCM nonce of a message counter, shared by the Noise handshake and the record layer.

#include <array>
#include <cstdint>

#include "core/crypto/AesGcm.hpp"

namespace twn::core::channel {

inline constexpr std::size_t NONCE_SIZE = crypto::AesGcm::NONCE_SIZE;

/// Four zero bytes, then `counter` as a 64-bit big-endian integer.
[[nodiscard]] std::array<std::uint8_t, NONCE_SIZE> nonce(std::uint64_t counter);

}  // namespace twn::core::channel
