#include "core/protocol/DeviceId.hpp"

#include <stdexcept>

namespace twn::core::protocol {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

std::string groupsOfFour(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        if (i > 0) out.push_back(' ');
        out.append(text.substr(i, 4));
    }
    return out;
}

}  // namespace

bool isLowercaseHex(std::string_view text, std::int32_t length) {
    if (length < 0 || text.size() != static_cast<std::size_t>(length)) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string toLowercaseHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(HEX_DIGITS[b >> 4]);
        out.push_back(HEX_DIGITS[b & 0x0f]);
    }
    return out;
}

std::optional<DeviceId> DeviceId::parse(std::string_view text) {
    if (!isLowercaseHex(text, static_cast<std::int32_t>(HEX_LENGTH))) return std::nullopt;
    return DeviceId(std::string(text));
}

DeviceId DeviceId::fromDigest(std::span<const std::uint8_t> digest) {
    if (digest.size() != DIGEST_SIZE) throw std::invalid_argument("not a SHA-256 digest");
    return DeviceId(toLowercaseHex(digest.first(HEX_LENGTH / 2)));
}

std::string DeviceId::shortFingerprint() const {
    return groupsOfFour(std::string_view(hex_).substr(0, 12));
}

std::string DeviceId::fullFingerprint() const {
    return groupsOfFour(hex_);
}

}  // namespace twn::core::protocol
