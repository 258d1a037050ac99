#pragma once
// Cleaning of untrusted text before it is shown or stored: a peer's device name, a notification's
// fields, a nickname; and the comparison form that tells whether two device names could be confused.
//
// Every function is pure, safe on any thread, never fails, and returns well-formed UTF-8 whatever
// bytes it is given (ill-formed sequences are removed like any other unshowable character).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace twn::core::protocol::text {

class DisplayText {
public:
    /// CR, LF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
    static constexpr std::array<char32_t, 5> LINE_BREAKS = {U'\r', U'\n', U'\u0085', U'\u2028', U'\u2029'};
    /// The number suffix that `nameSkeleton` removes once from the end ("Laptop (2)" is "Laptop"),
    /// as a regular expression: a space, "(", one or more ASCII digits, ")".
    static constexpr std::string_view SKELETON_SUFFIX = R"( \([0-9]+\)$)";

    /// `text` with control, format and other unshowable characters removed, space separators turned
    /// into single spaces, trimmed, and cut to at most `maxScalars` scalars. With `keepLineBreaks` every
    /// line break (CR LF included) becomes one LF and survives inside the text; without, line breaks
    /// disappear like other control characters.
    [[nodiscard]] static std::string clean(std::string_view text, std::int32_t maxScalars, bool keepLineBreaks);

    /// The cleaned device name (64 scalars, one line); `fallback` when nothing of it is left.
    /// The fallback is the caller's own text and is not cleaned (only made well-formed).
    [[nodiscard]] static std::string deviceName(std::string_view name, std::string_view fallback);

    /// The comparison form of a device name: compatibility-normalised, lower-cased, without control or
    /// format characters, whitespace collapsed and trimmed, and one trailing " (digits)" removed, so that
    /// "Ｌａｐｔｏｐ (2)" and "laptop" compare equal.
    [[nodiscard]] static std::string nameSkeleton(std::string_view name);

    DisplayText() = delete;
};

}  // namespace twn::core::protocol::text
