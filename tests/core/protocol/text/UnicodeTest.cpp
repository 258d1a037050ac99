/*
 * Tests the Unicode layer the other text code rests on. decode reads one unit at an offset as a
 * scalar and its byte size, reading a maximal ill-formed subpart as one ILL_FORMED unit.
 * wellFormed and isWellFormed build on that, and nfc, nfkcLowerCase and upperCase normalise and
 * map case.
 */
#include "core/protocol/text/Unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twn::core::protocol::text {
namespace {

// Steps through text one decoded unit at a time; this ends only because each unit has a size of at
// least one.
std::vector<Unicode::Decoded> decodeAll(std::string_view text) {
    std::vector<Unicode::Decoded> result;
    for (std::size_t offset = 0; offset < text.size();) {
        result.push_back(Unicode::decode(text, offset));
        offset += result.back().size;
    }
    return result;
}

TEST(Unicode, DecodeReadsEachMaximalIllFormedSubpartAsOneUnit) {
    constexpr char32_t BAD = Unicode::ILL_FORMED;
    struct Case {
        std::string_view name;
        std::string bytes;
        std::vector<std::pair<char32_t, std::size_t>> expected;
    };
    // A valid prefix cut short is one unit: "\xE2\x82a" gives a two-byte unit, then 'a'. A lead
    // byte whose next byte cannot follow it gives one unit per byte. This covers overlong forms
    // (C0, E0 80), encoded surrogates (ED A0) and values above U+10FFFF (F4 90).
    const Case cases[] = {
        {"ascii", "a", {{U'a', 1}}},
        {"two-byte", "\xC3\xA9", {{0xE9, 2}}},
        {"three-byte", "\xE2\x82\xAC", {{0x20AC, 3}}},
        {"four-byte", "\xF0\x9F\x98\x80", {{0x1F600, 4}}},
        {"largest scalar", "\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
        {"stray continuation",
         "\x80"
         "a",
         {{BAD, 1}, {U'a', 1}}},
        {"overlong two-byte lead", "\xC0\xAF", {{BAD, 1}, {BAD, 1}}},
        {"truncated three-byte",
         "\xE2\x82"
         "a",
         {{BAD, 2}, {U'a', 1}}},
        {"truncated at end", "\xF0\x9F\x98", {{BAD, 3}}},
        {"overlong three-byte", "\xE0\x80\x80", {{BAD, 1}, {BAD, 1}, {BAD, 1}}},
        {"encoded surrogate", "\xED\xA0\x80", {{BAD, 1}, {BAD, 1}, {BAD, 1}}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {{BAD, 1}, {BAD, 1}, {BAD, 1}, {BAD, 1}}},
        {"lead byte F5", "\xF5", {{BAD, 1}}},
        {"four-byte cut by ascii",
         "\xF0\x9F"
         "b",
         {{BAD, 2}, {U'b', 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeAll(c.bytes);
        ASSERT_EQ(decoded.size(), c.expected.size());
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            EXPECT_EQ(decoded[i].scalar, c.expected[i].first) << "unit " << i;
            EXPECT_EQ(decoded[i].size, c.expected[i].second) << "unit " << i;
        }
    }
}

TEST(Unicode, WellFormedReplacesEachSubpartWithOneReplacementCharacter) {
    // One U+FFFD stands for each subpart, so the two bytes "\xE2\x82" give one U+FFFD, not two.
    EXPECT_EQ(Unicode::wellFormed("a\xE2\x82"
                                  "b\xFF"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(Unicode::wellFormed("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_FALSE(Unicode::isWellFormed("\xED\xA0\x80"));
    EXPECT_TRUE(Unicode::isWellFormed("\xF0\x9F\x98\x80"));
}

TEST(Unicode, NormalisationKeepsIllFormedSubpartsInPlace) {
    // e + U+0301 composes to U+00E9; an ill-formed byte between them blocks the composition.
    EXPECT_EQ(Unicode::nfc("e\xCC\x81"), std::u32string(U"\u00E9"));
    // The ill-formed byte stays in place as a unit of its own, which keeps e and U+0301 from
    // composing.
    EXPECT_EQ(Unicode::nfc("e\x80\xCC\x81"), (std::u32string{U'e', Unicode::ILL_FORMED, 0x301}));
    // Fullwidth A folds to 'a', and ß stays as it is in lower case. upperCase uses full mappings,
    // so ß becomes "SS" and the result grows by one.
    EXPECT_EQ(Unicode::nfkcLowerCase("\xEF\xBC\xA1\xC3\x9F"), std::u32string(U"a\u00DF"));  // fullwidth A, sharp s
    EXPECT_EQ(Unicode::upperCase(U"stra\u00DFe"), std::u32string(U"STRASSE"));
}

}  // namespace
}  // namespace twn::core::protocol::text
