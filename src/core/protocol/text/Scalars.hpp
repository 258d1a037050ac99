#pragma once
// Small operations on UTF-8 text that count and cut by Unicode scalar values, never inside one.
//
// Every result is well-formed UTF-8. Where the input is not, each maximal ill-formed subpart counts
// as one scalar and comes out as U+FFFD (the same replacement the JSON writer makes), so a size
// measured on a result is the size that goes on the wire.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twn::core::protocol::text {

/// Appends nothing for a `Removed` scalar, one U+0020 for a `Space` one, and the scalar itself otherwise.
void appendRendered(std::string& buffer, char32_t scalar);

/// `text` with every run of U+0020 reduced to one; other whitespace is left alone.
[[nodiscard]] std::string collapseSpaces(std::string_view text);

/// The longest prefix of `text` holding at most `n` scalars; empty when `n` <= 0.
[[nodiscard]] std::string takeScalars(std::string_view text, std::int32_t n);

/// The longest prefix of `text` that takes at most `n` bytes and ends on a whole scalar.
[[nodiscard]] std::string takeBytes(std::string_view text, std::size_t n);

/// `text` without its last scalar; the empty text stays empty.
[[nodiscard]] std::string dropLastScalar(std::string_view text);

}  // namespace twn::core::protocol::text
