#pragma once
// How one Unicode scalar of untrusted text is shown once cleaned: as itself, as a plain space, or
// not at all. Control, format, private-use and unassigned characters never reach a screen or a file name.

#include <string_view>

namespace twn::core::protocol::text {

enum class Rendering { Visible, Space, Removed };

/// The rendering of `scalar`. A surrogate code point (which is how an ill-formed UTF-8 sequence reads)
/// and any value above U+10FFFF are `Removed`.
[[nodiscard]] Rendering renderingOf(char32_t scalar);

/// True for the control and format characters: general category Cc or Cf below U+10000, and a fixed
/// list of format characters above it.
[[nodiscard]] bool isControlOrFormat(char32_t scalar);

/// "Visible", "Space" or "Removed".
[[nodiscard]] std::string_view toString(Rendering rendering);

}  // namespace twn::core::protocol::text
