/*
 * Converts bytes to lowercase hex text and back. The writers emit only lowercase, isLowercaseHex
 * checks that strict form, and decodeHex reads either case through hexDigit.
 */
#include "core/protocol/Hex.hpp"

namespace twn::core::protocol {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// Gives the nibble value of one hex character in either case, or -1 for anything else, which
// decodeHex treats as failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void appendLowercaseHex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        // The high nibble picks the first digit, so 0xA7 appends "a7".
        out.push_back(HEX_DIGITS[b >> 4]);
        out.push_back(HEX_DIGITS[b & 0x0f]);
    }
}

std::string toLowercaseHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    appendLowercaseHex(out, bytes);
    return out;
}

bool isLowercaseHex(std::string_view text, std::int32_t length) {
    // A negative length can match no text, so it is rejected before the size comparison.
    if (length < 0 || text.size() != static_cast<std::size_t>(length)) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
    // An odd count cannot pair into bytes: "0aFf" decodes to 0x0a, 0xff, while "0aF" gives none.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace twn::core::protocol
