/*
 * Builds and parses the 4-byte preamble and picks the common version. decode builds a Preamble
 * only after its own range check, so wire bytes never reach the throwing constructor.
 */
#include "core/protocol/Preamble.hpp"

#include <algorithm>

namespace twn::core::protocol {

namespace {

constexpr std::uint8_t MAGIC_0 = 'T';
constexpr std::uint8_t MAGIC_1 = 'W';

}  // namespace

std::array<std::uint8_t, Preamble::SIZE> Preamble::encode() const {
    return {MAGIC_0, MAGIC_1, static_cast<std::uint8_t>(maxVersion_), static_cast<std::uint8_t>(minVersion_)};
}

std::optional<Preamble> Preamble::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != SIZE || bytes[0] != MAGIC_0 || bytes[1] != MAGIC_1) return std::nullopt;
    const std::int32_t maxVersion = bytes[2];
    const std::int32_t minVersion = bytes[3];
    // Each byte is already 0..255, so this is the only constructor condition that wire data can
    // fail.
    if (maxVersion < minVersion) return std::nullopt;
    return Preamble(maxVersion, minVersion);
}

std::optional<std::int32_t> Preamble::selectVersion(const Preamble& sender, const Preamble& receiver) {
    // For example, sender 3..5 and receiver 2..4 give a highest of 4 and a larger minimum of 3, so
    // the answer is 4. Ranges 3..3 and 4..5 give none.
    const std::int32_t highest = std::min(sender.maxVersion_, receiver.maxVersion_);
    if (highest < std::max(sender.minVersion_, receiver.minVersion_)) return std::nullopt;
    return highest;
}

std::string toString(const Preamble& preamble) {
    return "Preamble(maxVersion=" + std::to_string(preamble.maxVersion()) +
           ", minVersion=" + std::to_string(preamble.minVersion()) + ")";
}

}  // namespace twn::core::protocol
