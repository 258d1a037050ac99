#include "core/protocol/text/FileNames.hpp"

#include <algorithm>

#include "core/protocol/text/Rendering.hpp"
#include "core/protocol/text/Scalars.hpp"
#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
namespace {

// TODO(protocol limits): read from the shared limits once they are available on this branch.
constexpr std::size_t MAX_DISPLAY_NAME_BYTES = 200;

// The longest reserved name, in scalars; a full upper-case mapping never makes a text shorter, so a
// longer part can be no reserved name.
constexpr std::size_t LONGEST_RESERVED_SCALARS = 7;

bool isForbidden(char32_t scalar) {
    return scalar < 0x80 && FileNames::FORBIDDEN.find(static_cast<char>(scalar)) != std::string_view::npos;
}

bool isTrimmed(char c) { return c == ' ' || c == '.'; }

void trimSpacesAndDots(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && isTrimmed(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && isTrimmed(text[begin])) ++begin;
    text = text.substr(begin, end - begin);
}

// The same cut as `dropLastScalar`, without copying the text for every scalar of a long name.
void dropLastScalarInPlace(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    text.resize(end > 0 ? end - 1 : 0);
}

bool isReservedDigit(char32_t scalar) {
    return std::find(FileNames::RESERVED_DIGITS.begin(), FileNames::RESERVED_DIGITS.end(), scalar) !=
           FileNames::RESERVED_DIGITS.end();
}

bool isReservedDeviceName(std::string_view name) {
    std::string_view part = name.substr(0, name.find('.'));
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);

    std::u32string scalars;
    for (std::size_t offset = 0; offset < part.size();) {
        const auto decoded = Unicode::decode(part, offset);
        offset += decoded.size;
        scalars.push_back(decoded.scalar);
        if (scalars.size() > LONGEST_RESERVED_SCALARS) return false;
    }
    const bool ascii = std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return c < 0x80; });
    std::u32string upper = ascii ? scalars : Unicode::upperCase(scalars);
    if (ascii) {
        for (auto& c : upper) {
            if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
        }
    }

    for (const std::string_view reserved : FileNames::RESERVED_NAMES) {
        if (std::equal(upper.begin(), upper.end(), reserved.begin(), reserved.end(),
                       [](char32_t a, char b) { return a == static_cast<unsigned char>(b); })) {
            return true;
        }
    }
    if (upper.size() != 4 || !isReservedDigit(upper[3])) return false;
    const std::u32string_view prefix(upper.data(), 3);
    return prefix == U"COM" || prefix == U"LPT";
}

}  // namespace

std::string FileNames::displayName(std::string_view name) {
    std::string result;
    result.reserve(name.size());
    for (const char32_t scalar : Unicode::nfc(name)) {
        if (isForbidden(scalar)) {
            result.push_back('_');
        } else {
            appendRendered(result, scalar);
        }
    }
    result = collapseSpaces(result);
    trimSpacesAndDots(result);
    if (result.empty()) return std::string(DEFAULT_NAME);
    if (isReservedDeviceName(result)) result.insert(0, "_");
    if (result.size() <= MAX_DISPLAY_NAME_BYTES) return result;

    auto [base, extension] = splitExtension(result);
    while (base.size() > MAX_DISPLAY_NAME_BYTES - extension.size()) dropLastScalarInPlace(base);
    trimSpacesAndDots(base);
    if (base.empty()) base = DEFAULT_NAME;
    return base + extension;
}

std::string FileNames::numbered(std::string_view displayName, std::int32_t n) {
    auto [base, extension] = splitExtension(displayName);
    return base + " (" + std::to_string(n) + ")" + extension;
}

std::pair<std::string, std::string> FileNames::splitExtension(std::string_view name) {
    std::string whole = Unicode::wellFormed(name);
    const std::size_t dot = whole.rfind('.');
    if (dot == std::string::npos || dot == 0 || whole.size() - dot > static_cast<std::size_t>(MAX_EXTENSION_BYTES)) {
        return {std::move(whole), std::string()};
    }
    std::string extension = whole.substr(dot);
    whole.resize(dot);
    return {std::move(whole), std::move(extension)};
}

}  // namespace twn::core::protocol::text
