/*
 * Makes device identifiers held as lowercase hex text, either by parsing such text or from a
 * digest's leading bytes, and formats them for display.
 */
#include "core/protocol/DeviceId.hpp"

#include <stdexcept>

namespace twn::core::protocol {

namespace {

// Splits the text into groups of four joined by spaces: "abcdef012345" gives "abcd ef01 2345". A
// short last group stays short.
std::string groupsOfFour(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        if (i > 0) out.push_back(' ');
        out.append(text.substr(i, 4));
    }
    return out;
}

}  // namespace

std::optional<DeviceId> DeviceId::parse(std::string_view text) {
    if (!isLowercaseHex(text, static_cast<std::int32_t>(HEX_LENGTH))) return std::nullopt;
    return DeviceId(std::string(text));
}

DeviceId DeviceId::fromDigest(std::span<const std::uint8_t> digest) {
    if (digest.size() != DIGEST_SIZE) throw std::invalid_argument("not a SHA-256 digest");
    // Each byte gives two hex characters, so HEX_LENGTH / 2 bytes fill the identifier.
    return DeviceId(toLowercaseHex(digest.first(HEX_LENGTH / 2)));
}

std::string DeviceId::shortFingerprint() const {
    return groupsOfFour(std::string_view(hex_).substr(0, 12));
}

std::string DeviceId::fullFingerprint() const {
    return groupsOfFour(hex_);
}

}  // namespace twn::core::protocol
