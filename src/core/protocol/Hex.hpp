#pragma once
// Hex text of bytes and back: the text form of keys, ids and digests wherever they are written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::protocol {

/// Appends two lowercase hex characters per byte of `bytes` to `out`, high nibble first.
void appendLowercaseHex(std::string& out, std::span<const std::uint8_t> bytes);
/// Lowercase hex of `bytes`, two characters per byte, high nibble first.
[[nodiscard]] std::string toLowercaseHex(std::span<const std::uint8_t> bytes);
/// True when `text` has exactly `length` characters, each one of "0123456789abcdef".
[[nodiscard]] bool isLowercaseHex(std::string_view text, std::int32_t length);
/// The bytes of plain hex text in either case (no separators), or none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text);

}  // namespace twn::core::protocol
