/*
 * Turns a record counter into an AES-GCM nonce, with the counter's bytes big-endian at the end.
 */
#include "core/channel/Nonce.hpp"

namespace twn::core::channel {

std::array<std::uint8_t, NONCE_SIZE> nonce(std::uint64_t counter) {
    std::array<std::uint8_t, NONCE_SIZE> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        // The leading bytes stay zero from `out{}`; counter 258 ends the nonce in 01 02.
        out[NONCE_SIZE - 1 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return out;
}

}  // namespace twn::core::channel
