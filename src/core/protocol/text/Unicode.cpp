/*
 * Wraps UTF-8 decoding and encoding together with ICU normalisation and case mapping. decode reads
 * one scalar or one maximal ill-formed subpart, and the validity checks, wellFormed and the UTF-16
 * conversion are all built on it. For non-ASCII text, nfc and nfkcLowerCase convert to UTF-16 and
 * normalise with a cached ICU instance, then return scalars; ASCII text skips ICU. A failing ICU
 * call throws std::runtime_error.
 */
#include "core/protocol/text/Unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <stdexcept>

namespace twn::core::protocol::text {
namespace {

// The defaults are the general continuation range. decode narrows that range for the second byte
// after some lead bytes.
constexpr bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// ICU hands out process-wide normaliser singletons; fetching them once keeps the per-call path free
// of lookups and error handling.
const icu::Normalizer2& normalizer(bool compatibility) {
    // Each static is initialised once, and that is thread-safe. If its lambda throws,
    // initialisation is tried again on the next call.
    static const icu::Normalizer2* const nfcInstance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status) || instance == nullptr) throw std::runtime_error("ICU NFC data unavailable");
        return instance;
    }();
    static const icu::Normalizer2* const nfkcInstance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFKCInstance(status);
        if (U_FAILURE(status) || instance == nullptr) throw std::runtime_error("ICU NFKC data unavailable");
        return instance;
    }();
    return compatibility ? *nfkcInstance : *nfcInstance;
}

// UTF-16 with each ill-formed subpart as one lone surrogate, so that ICU keeps it in place as an
// inert code point instead of substituting or dropping it.
icu::UnicodeString toUtf16(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = Unicode::decode(text, offset);
        offset += decoded.size;
        // A basic-plane scalar takes one unit; any other splits into a surrogate pair. For
        // example, U+1F600 becomes D83D DE00.
        if (decoded.scalar < 0x10000) {
            units.push_back(static_cast<char16_t>(decoded.scalar));
        } else {
            units.push_back(static_cast<char16_t>(U16_LEAD(decoded.scalar)));
            units.push_back(static_cast<char16_t>(U16_TRAIL(decoded.scalar)));
        }
    }
    return icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size()));
}

std::u32string toScalars(const icu::UnicodeString& text) {
    std::u32string result;
    result.reserve(static_cast<std::size_t>(text.length()));
    const char16_t* units = text.getBuffer();
    const std::int32_t length = text.length();
    // U16_NEXT consumes a surrogate pair as one scalar, and an unpaired surrogate comes out as
    // itself.
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        result.push_back(static_cast<char32_t>(c));
    }
    return result;
}

std::u32string normalized(std::string_view text, bool compatibility) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer(compatibility).normalize(toUtf16(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return toScalars(result);
}

}  // namespace

Unicode::Decoded Unicode::decode(std::string_view text, std::size_t offset) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    // The callers shown pass only an offset inside the text, so available is at least 1.
    const std::size_t available = text.size() - offset;
    const unsigned char lead = at(0);
    if (lead < 0x80) return {lead, 1};

    std::size_t needed;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    char32_t value;
    // 0xC0, 0xC1, 0xF5 to 0xFF and bare continuation bytes fall through to the ill-formed branch
    // with size 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) secondLow = 0xA0;   // overlong
        if (lead == 0xED) secondHigh = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) secondLow = 0x90;   // overlong
        if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
    } else {
        return {ILL_FORMED, 1};
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        // A truncated or broken sequence reports size i: the lead byte plus the valid continuation
        // bytes read so far. The bad byte then starts the next decode. For example, E2 82 41 gives
        // ILL_FORMED with size 2, and then 'A'.
        if (i >= available) return {ILL_FORMED, i};
        const unsigned char byte = at(i);
        const bool valid = i == 1 ? isContinuation(byte, secondLow, secondHigh) : isContinuation(byte);
        if (!valid) return {ILL_FORMED, i};
        // Each continuation byte adds six payload bits. For example, C3 A9 gives (0x03 << 6) |
        // 0x29 = 0xE9.
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, needed + 1};
}

void Unicode::appendUtf8(std::string& out, char32_t scalar) {
    // Surrogates and values above U+10FFFF are written as REPLACEMENT, so the bytes appended are
    // always well-formed UTF-8.
    if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = REPLACEMENT;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

bool Unicode::isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool Unicode::isWellFormed(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const auto decoded = decode(text, offset);
        if (decoded.scalar == ILL_FORMED) return false;
        offset += decoded.size;
    }
    return true;
}

std::string Unicode::wellFormed(std::string_view text) {
    // Well-formed text is returned as a plain copy. Otherwise, each ill-formed subpart becomes one
    // REPLACEMENT, and well-formed scalars are copied byte for byte.
    if (isWellFormed(text)) return std::string(text);
    std::string result;
    result.reserve(text.size() + 8);
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = decode(text, offset);
        if (decoded.scalar == ILL_FORMED) {
            appendUtf8(result, REPLACEMENT);
        } else {
            result.append(text.substr(offset, decoded.size));
        }
        offset += decoded.size;
    }
    return result;
}

std::u32string Unicode::nfc(std::string_view text) {
    // ASCII is already in NFC, so each byte becomes one scalar with no ICU call.
    if (isAscii(text)) return std::u32string(text.begin(), text.end());
    return normalized(text, false);
}

std::u32string Unicode::nfkcLowerCase(std::string_view text) {
    if (isAscii(text)) {
        std::u32string result(text.begin(), text.end());
        for (auto& c : result) {
            // Lowering A to Z by hand gives what NFKC followed by root lower-casing gives for
            // ASCII.
            if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
        }
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString folded = normalizer(true).normalize(toUtf16(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    // Lower-casing comes after NFKC and uses the root locale, so the result does not depend on the
    // user's locale.
    folded.toLower(icu::Locale::getRoot());
    return toScalars(folded);
}

std::u32string Unicode::upperCase(std::u32string_view text) {
    icu::UnicodeString units;
    // append(UChar32) writes each scalar as one or two UTF-16 units. toUpper may lengthen the
    // text; for example, ß becomes SS.
    for (const char32_t c : text) units.append(static_cast<UChar32>(c));
    units.toUpper(icu::Locale::getRoot());
    return toScalars(units);
}

int Unicode::generalCategory(char32_t scalar) {
    // Returns an ICU UCharCategory value, such as U_FORMAT_CHAR, as a plain int.
    return u_charType(static_cast<UChar32>(scalar));
}

}  // namespace twn::core::protocol::text
