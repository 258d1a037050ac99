/*
 * Turns a peer's item name into a local file name. displayName replaces forbidden ASCII with "_"
 * and drops unshowable characters, after NFC for non-ASCII text. It then collapses spaces, trims
 * spaces and dots, prefixes reserved device names with "_", and cuts the name to the byte limit
 * while keeping a short extension. splitExtension serves both that cut and numbered, which builds
 * the " (n)" variant of a name.
 */
#include "core/protocol/text/FileNames.hpp"

#include <algorithm>

#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/text/Scalars.hpp"
#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
namespace {

// The limit is cast to size_t once, so the byte comparisons below need no casts.
constexpr auto MAX_DISPLAY_NAME_BYTES = static_cast<std::size_t>(ProtocolLimits::MAX_DISPLAY_NAME_BYTES);

// The longest reserved name, in scalars; a full upper-case mapping never makes a text shorter, so a
// longer part can be no reserved name.
constexpr std::size_t LONGEST_RESERVED_SCALARS = 7;

// Built at compile time: an entry is true at the code of each character in FORBIDDEN. isForbidden
// checks that a scalar is below 0x80 before indexing, so no scalar at or above 0x80 is forbidden.
constexpr std::array<bool, 128> FORBIDDEN_ASCII = [] {
    std::array<bool, 128> table{};
    for (const char c : FileNames::FORBIDDEN) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool isForbidden(char32_t scalar) {
    return scalar < 0x80 && FORBIDDEN_ASCII[scalar];
}

bool isTrimmed(char c) {
    return c == ' ' || c == '.';
}

// The trailing end is trimmed first, so the leading scan stops at the new end. For example, ". a b
// ." loses " ." and then ". ", leaving "a b".
void trimSpacesAndDots(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && isTrimmed(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && isTrimmed(text[begin])) ++begin;
    text.erase(end);
    text.erase(0, begin);
}

// The same cut as `dropLastScalar`, without copying the text for every scalar of a long name.
void dropLastScalarInPlace(std::string& text) {
    // Steps back over continuation bytes to the lead byte of the last scalar and cuts there. On
    // empty text, end stays 0 and nothing is left.
    std::size_t end = text.size();
    while (end > 0 && !Unicode::startsScalar(text[end - 1])) --end;
    text.resize(end > 0 ? end - 1 : 0);
}

bool isReservedDigit(char32_t scalar) {
    return std::find(FileNames::RESERVED_DIGITS.begin(), FileNames::RESERVED_DIGITS.end(), scalar) !=
           FileNames::RESERVED_DIGITS.end();
}

bool isReservedDeviceName(std::string_view name) {
    // Only the part before the first dot counts, with trailing spaces removed. So "con.txt" and
    // "CON .log" both reduce to a reserved name.
    std::string_view part = name.substr(0, name.find('.'));
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);

    const auto scalarCount = std::count_if(part.begin(), part.end(), Unicode::startsScalar);
    // A part of more than 7 scalars cannot match, which keeps ICU upper-casing away from long
    // names.
    if (static_cast<std::size_t>(scalarCount) > LONGEST_RESERVED_SCALARS) return false;

    std::u32string scalars;
    for (std::size_t offset = 0; offset < part.size();) {
        const auto decoded = Unicode::decode(part, offset);
        offset += decoded.size;
        scalars.push_back(decoded.scalar);
    }
    // ASCII is upper-cased by hand. ICU's full mapping is used only for other text, where one
    // scalar can become several.
    const bool ascii = std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return c < 0x80; });
    std::u32string upper = ascii ? scalars : Unicode::upperCase(scalars);
    if (ascii) {
        for (auto& c : upper) {
            if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
        }
    }

    for (const std::string_view reserved : FileNames::RESERVED_NAMES) {
        // Lengths must be equal, so "CONX" does not match "CON". Each scalar is compared with the
        // unsigned value of the reserved name's byte.
        if (std::equal(upper.begin(), upper.end(), reserved.begin(), reserved.end(),
                       [](char32_t a, char b) { return a == static_cast<unsigned char>(b); })) {
            return true;
        }
    }
    // COM and LPT need exactly one more character from RESERVED_DIGITS. For example, "lpt1"
    // upper-cases to "LPT1" and is reserved, while "COM10" has five scalars and is not.
    if (upper.size() != 4 || !isReservedDigit(upper[3])) return false;
    const std::u32string_view prefix(upper.data(), 3);
    return prefix == U"COM" || prefix == U"LPT";
}

}  // namespace

std::string FileNames::displayName(std::string_view name) {
    std::string result;
    if (Unicode::isAscii(name)) {
        // ASCII is its own NFC form, and its only unshowable characters are the C0 controls and DEL.
        result.assign(name);
        std::replace_if(
            result.begin(), result.end(), [](char c) { return isForbidden(static_cast<char32_t>(c)); }, '_');
        result.erase(std::remove_if(result.begin(), result.end(), [](char c) { return c < 0x20 || c == 0x7F; }),
                     result.end());
    } else {
        result.reserve(name.size());
        // Non-ASCII text is normalised to NFC first, so composed and decomposed spellings of a
        // name give the same result.
        for (const char32_t scalar : Unicode::nfc(name)) {
            if (isForbidden(scalar)) {
                result.push_back('_');
            } else if (scalar < 0x80) {
                if (scalar >= 0x20 && scalar != 0x7F) result.push_back(static_cast<char>(scalar));
            } else {
                appendRendered(result, scalar);
            }
        }
    }
    // Space is a single byte that never occurs inside a multi-byte sequence, so runs collapse bytewise.
    result.erase(std::unique(result.begin(), result.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                 result.end());
    trimSpacesAndDots(result);
    // This comes before the reserved test and the cut. A name such as ".." trims to empty and
    // becomes DEFAULT_NAME.
    if (result.empty()) return std::string(DEFAULT_NAME);
    // The "_" prefix adds one byte, so the length test has to come after it.
    if (isReservedDeviceName(result)) result = "_" + result;
    if (result.size() <= MAX_DISPLAY_NAME_BYTES) return result;

    // Only the base is cut, one scalar at a time, so the extension survives whole. For example, a
    // 250-byte base with ".txt" loses scalars until it is at most 196 bytes. MAX_EXTENSION_BYTES
    // keeps the subtraction from going below zero.
    auto [base, extension] = splitExtension(result);
    while (base.size() > MAX_DISPLAY_NAME_BYTES - extension.size()) dropLastScalarInPlace(base);
    // The cut can leave trailing spaces or dots. So the base is trimmed again, and it falls back
    // to DEFAULT_NAME when nothing is left.
    trimSpacesAndDots(base);
    if (base.empty()) base = DEFAULT_NAME;
    return base + extension;
}

// For example, "photo.jpg" with n = 2 gives "photo (2).jpg", and "notes" gives "notes (2)".
std::string FileNames::numbered(std::string_view displayName, std::int32_t n) {
    auto [base, extension] = splitExtension(displayName);
    return base + " (" + std::to_string(n) + ")" + extension;
}

std::pair<std::string, std::string> FileNames::splitExtension(std::string_view name) {
    std::string whole = Unicode::wellFormed(name);
    const std::size_t dot = whole.rfind('.');
    // whole.size() - dot is the extension's length in bytes, dot included. For example, ".profile"
    // keeps its whole text as the base, and so does a name whose extension exceeds 16 bytes.
    if (dot == std::string::npos || dot == 0 || whole.size() - dot > static_cast<std::size_t>(MAX_EXTENSION_BYTES)) {
        return {std::move(whole), std::string()};
    }
    std::string extension = whole.substr(dot);
    whole.resize(dot);
    return {std::move(whole), std::move(extension)};
}

}  // namespace twn::core::protocol::text
