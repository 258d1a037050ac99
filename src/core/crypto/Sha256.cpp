/*
 * Guards the subclass hooks: update and digest refuse a finished hasher, and the ranged update
 * checks bounds before anything reaches add.
 */
#include "core/crypto/Sha256.hpp"

#include <stdexcept>

namespace twn::core::crypto {

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (finished_) throw std::logic_error("hasher already finished");
    add(bytes);
}

void Sha256::update(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
    // Checking offset first and then length against size minus offset means no sum can wrap; e.g.
    // size 10, offset 8, length 3 throws.
    if (offset > bytes.size() || length > bytes.size() - offset) {
        throw std::out_of_range("range outside the bytes");
    }
    update(bytes.subspan(offset, length));
}

std::vector<std::uint8_t> Sha256::digest() {
    if (finished_) throw std::logic_error("hasher already finished");
    finished_ = true;
    return finish();
}

}  // namespace twn::core::crypto
