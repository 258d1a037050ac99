/*
 * Turns a string of hexadecimal digit pairs into bytes, high nibble first. It accepts either
 * letter case and throws std::invalid_argument on an odd length or on any character that is not a
 * hex digit.
 */
#pragma once
// Hex text to bytes for test vectors.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace twn::test {

[[nodiscard]] inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        throw std::invalid_argument("not hex");
    };
    // This is checked before decoding so that hex[i + 1] never reads past the end; an empty string
    // yields an empty vector.
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

}  // namespace twn::test
