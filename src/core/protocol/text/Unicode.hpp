#pragma once
// The Unicode data the text rules need, over ICU: UTF-8 decoding that reads each maximal ill-formed
// subpart as one lone surrogate, NFC and NFKC normalisation, and root-locale full case mappings.
// The normalisers are fetched once and shared; every function is safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace twn::core::protocol::text {

class Unicode {
public:
    /// What a maximal ill-formed subpart of UTF-8 decodes to: a lone surrogate, which no well-formed
    /// text holds and which the rendering rules remove. A trail surrogate, so that in UTF-16 it can
    /// never pair with the unit before it.
    static constexpr char32_t ILL_FORMED = 0xDFFF;
    static constexpr char32_t REPLACEMENT = 0xFFFD;

    struct Decoded {
        char32_t scalar;   // `ILL_FORMED` for an ill-formed subpart
        std::size_t size;  // bytes read, at least 1
    };

    /// The scalar that starts at `offset` (< text.size()) of `text`.
    [[nodiscard]] static Decoded decode(std::string_view text, std::size_t offset);
    /// Appends the UTF-8 form of `scalar`; a surrogate or a value above U+10FFFF appends U+FFFD.
    static void appendUtf8(std::string& out, char32_t scalar);
    [[nodiscard]] static bool isWellFormed(std::string_view text);
    [[nodiscard]] static bool isAscii(std::string_view text);
    /// True unless `byte` is a UTF-8 continuation byte; in well-formed text every such byte starts a scalar.
    [[nodiscard]] static constexpr bool startsScalar(char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    /// `text` with each maximal ill-formed subpart replaced by U+FFFD.
    [[nodiscard]] static std::string wellFormed(std::string_view text);

    /// The scalars of the NFC (canonical composition) form of `text`; ill-formed subparts stay in place
    /// as `ILL_FORMED` and block composition across them.
    [[nodiscard]] static std::u32string nfc(std::string_view text);
    /// The scalars of the full root-locale lower-case mapping of the NFKC form of `text`.
    [[nodiscard]] static std::u32string nfkcLowerCase(std::string_view text);
    /// The full root-locale upper-case mapping of well-formed `text`.
    [[nodiscard]] static std::u32string upperCase(std::u32string_view text);

    /// ICU's general category (a `UCharCategory` value) of `scalar`.
    [[nodiscard]] static int generalCategory(char32_t scalar);

    Unicode() = delete;
};

}  // namespace twn::core::protocol::text
