/*
 * Tests DisplayText's three entry points against fixed tables and against random bytes. clean is
 * checked row by row for what it removes, how it normalises line breaks and collapses spaces, and
 * how it cuts to a scalar count. A seeded fuzz loop then checks properties that must hold for any
 * input. deviceName is checked for its fallback and its 64-scalar cut. nameSkeleton is checked for
 * folding confusable names to one form and stripping one trailing number suffix, which is compared
 * with SKELETON_SUFFIX used as a regular expression.
 */
#include "core/protocol/text/DisplayText.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/protocol/text/TextTesting.hpp"
#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
namespace {

// UTF-8 of U+00A0; clean treats it as a space separator, so a run of it collapses to one ASCII
// space.
const std::string NBSP = "\xC2\xA0";
// UTF-8 of U+200B; clean and nameSkeleton drop it outright instead of turning it into a space.
const std::string ZWSP = "\xE2\x80\x8B";
// UTF-8 of U+200D; clean keeps it so that joined emoji sequences survive intact.
const std::string ZWJ = "\xE2\x80\x8D";

TEST(DisplayText, CleanRemovesUnshowableCharactersAndCollapsesSpaces) {
    // One row: the input, the scalar limit and the line-break mode passed to clean, and the exact
    // expected output; name labels failures through SCOPED_TRACE.
    struct Case {
        std::string_view name;
        std::string text;
        std::int32_t maxScalars;
        bool keepLineBreaks;
        std::string expected;
    };
    // The rows fix the order clean works in: removal, then collapsing and break normalisation,
    // then the cut, then trimming again. "\x01\x02\x03abcd" with limit 2 gives "ab" because the
    // controls are gone before counting. "a   b" with limit 2 collapses to "a b", is cut to "a "
    // and is trimmed to "a". A limit of zero or below gives an empty string.
    const Case cases[] = {
        {"space separators collapse and trim", "  Hello" + NBSP + NBSP + "World  ", 64, false, "Hello World"},
        {"tab disappears without a space", "a\tb", 64, false, "ab"},
        {"line feed disappears without keepLineBreaks", "a\nb", 64, false, "ab"},
        {"line separator disappears without keepLineBreaks",
         "a\xE2\x80\xA8"
         "b",
         64, false, "ab"},
        {"line breaks normalised to LF", "line1\r\nline2\rline3", 64, true, "line1\nline2\nline3"},
        {"NEL and separators become LF",
         "a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d",
         64, true, "a\nb\nc\nd"},
        {"CR CR LF gives two LF", "a\r\r\nb", 64, true, "a\n\nb"},
        {"runs of LF stay", "a\n\n\nb", 64, true, "a\n\n\nb"},
        {"LF and spaces trimmed at both ends", " \nhi \n ", 64, true, "hi"},
        {"spaces around inner LF are kept", "a \n b", 64, true, "a \n b"},
        {"emoji counts as one scalar", "ab" + EMOJI + "c", 3, false, "ab" + EMOJI},
        {"space left by the cut is trimmed", "a   b", 2, false, "a"},
        {"LF left by the cut is trimmed", "a\nb", 2, true, "a"},
        {"zero scalars", "abc", 0, false, ""},
        {"negative scalars", "abc", -5, false, ""},
        {"zero width space and byte order mark removed",
         "a" + ZWSP +
             "b\xEF\xBB\xBF"
             "c",
         64, false, "abc"},
        {"joiner between emoji stays", EMOJI + ZWJ + EMOJI, 64, false, EMOJI + ZWJ + EMOJI},
        {"noncharacter, tag and private plane removed",
         "a\xEF\xBF\xBE"
         "b\xF3\xA0\x81\x81"
         "c\xF3\xB0\x80\x81",
         64, false, "abc"},
        {"bidirectional override removed", "abc\xE2\x80\xAEgpj.exe", 64, false, "abcgpj.exe"},
        {"ill-formed subparts removed",
         "a\x80"
         "b\xED\xA0\x80"
         "c\xF0\x9F\x98",
         64, false, "abc"},
        {"cut after removal counts what is left",
         "\x01\x02\x03"
         "abcd",
         2, false, "ab"},
        {"removed character between spaces leaves one space", "a \x01 b", 64, false, "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayText::clean(c.text, c.maxScalars, c.keepLineBreaks), c.expected);
    }
}

TEST(DisplayText, CleanResultsAreWellFormedTrimmedAndWithinTheLimitForRandomBytes) {
    // The string holds a NUL, so its length of 5 is given explicitly; the rest are stray
    // continuation bytes, lead bytes and parts of multi-byte breaks and spaces, so random strings
    // often hold partial or ill-formed sequences.
    const std::string interesting =
        std::string(" \0\t\n\r", 5) + "\x7F\x80\xBF\xC2\x85\xA0\xE2\x80\xA8\xED\xEF\xF0\xF4\xFF";
    // A fixed seed makes every failing round reproducible from its number.
    std::mt19937 random(1213);
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
    // Limits of 0 to 80 fall both below and above the scalar count of inputs up to 200 bytes, so
    // both the cut and the uncut paths run.
    std::uniform_int_distribution<std::int32_t> limit(0, 80);
    std::bernoulli_distribution chooseInteresting(0.5);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int size = length(random);
        for (int i = 0; i < size; ++i) {
            text.push_back(chooseInteresting(random) ? interesting[pick(random)] : static_cast<char>(anyByte(random)));
        }
        // Even rounds keep line breaks and odd rounds drop them, so each mode gets 2000 rounds.
        const bool keep = round % 2 == 0;
        const std::int32_t maxScalars = limit(random);
        const std::string cleaned = DisplayText::clean(text, maxScalars, keep);
        SCOPED_TRACE(round);
        ASSERT_TRUE(Unicode::isWellFormed(cleaned));
        std::int32_t scalars = 0;
        // Each decoded scalar must not be a C0 control (LF is allowed only when breaks are kept),
        // DEL or a C1 control, and the scalars are counted against the limit.
        for (std::size_t offset = 0; offset < cleaned.size();) {
            const auto decoded = Unicode::decode(cleaned, offset);
            offset += decoded.size;
            ++scalars;
            const char32_t c = decoded.scalar;
            ASSERT_FALSE((c < 0x20 && !(keep && c == U'\n')) || (c >= 0x7F && c < 0xA0));
        }
        ASSERT_LE(scalars, maxScalars);
        // Spaces were collapsed and trimmed, so no double ASCII space remains and neither end is a
        // space; the end is not an LF either.
        ASSERT_EQ(cleaned.find("  "), std::string::npos);
        if (!cleaned.empty()) {
            ASSERT_NE(cleaned.front(), ' ');
            ASSERT_NE(cleaned.back(), ' ');
            ASSERT_NE(cleaned.back(), '\n');
        }
    }
}

TEST(DisplayText, DeviceNameFallsBackWhenNothingIsLeft) {
    // deviceName returns the cleaned name if anything is left, else the fallback. A tab is removed
    // without a space ("KitcheniPad"), the fallback is not cleaned (" \tunclean " comes back as
    // is), and 100 x's are cut to 64.
    EXPECT_EQ(DisplayText::deviceName("   ", "Mac"), "Mac");
    EXPECT_EQ(DisplayText::deviceName(ZWSP, "Mac"), "Mac");
    EXPECT_EQ(DisplayText::deviceName(" Kitchen\tiPad ", "Mac"), "KitcheniPad");
    EXPECT_EQ(DisplayText::deviceName("", ""), "");
    EXPECT_EQ(DisplayText::deviceName("", " \tunclean "), " \tunclean ");
    EXPECT_EQ(DisplayText::deviceName(std::string(100, 'x'), "Mac"), std::string(64, 'x'));
}

TEST(DisplayText, DeviceNameFallbackIsMadeWellFormed) {
    // The fallback is still made well-formed: the lone 0xFF byte becomes the three bytes of
    // U+FFFD.
    EXPECT_EQ(DisplayText::deviceName("", "Mac\xFF"), "Mac\xEF\xBF\xBD");
}

TEST(DisplayText, NameSkeletonGivesOneFormToConfusableNames) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string expected;
    };
    // Folding happens before the suffix is matched: fullwidth letters and superscript two become
    // ASCII, so "(²)" counts as a suffix while "(٣)" does not. Lower-casing uses full mappings, so
    // İ becomes i plus a combining dot. Whitespace runs become one space, while tabs and zero
    // width characters are dropped. The suffix " (digits)" goes only once, only with its space and
    // only after other text. Private use is kept, unlike in clean.
    const Case cases[] = {
        {"fullwidth letters and number suffix",
         "\xEF\xBC\xAC\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x94\xEF\xBD\x8F\xEF\xBD\x90 (2)", "laptop"},
        {"only one suffix goes", "Phone (2) (3)", "phone (2)"},
        {"suffix needs its space", "Phone(2)", "phone(2)"},
        {"suffix needs digits", "Phone ()", "phone ()"},
        {"only ASCII digits count", "Phone (\xD9\xA3)", "phone (\xD9\xA3)"},
        {"superscript digits become ASCII first", "Phone (\xC2\xB2)", "phone"},
        {"suffix alone is no suffix", " (2)", "(2)"},
        {"whitespace runs become one space",
         "My\xE1\x9A\x80\xE1\x9A\x80 Mac\xE3\x80\x80"
         "Book",
         "my mac book"},
        {"tab is dropped, not spaced", "My\tMac", "mymac"},
        {"zero width characters dropped", "Ma" + ZWSP + "c" + ZWJ, "mac"},
        {"full lower-case mapping", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        {"ill-formed subparts dropped",
         "Ma\xFF"
         "c",
         "mac"},
        {"private use stays", "a\xEE\x80\x80", "a\xEE\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayText::nameSkeleton(c.text), c.expected);
    }
}

TEST(DisplayText, NameSkeletonRemovesExactlyTheSuffixPatternOnce) {
    // std::regex_replace removes every match, so agreement on names like "phone (2) (3)" also
    // checks that the pattern matches only the final " (3)".
    const std::regex suffix{std::string(DisplayText::SKELETON_SUFFIX)};
    // Names already in skeleton form, so that only the suffix rule can change them.
    for (const std::string name : {"phone (2)", "phone (2) (3)", "phone(2)", "phone ()", "phone (12a)", "phone (2)x",
                                   "(2)", "a (0)", "a (007)", "a (2", "a 2)", "a [2]", "a (-1)", "a ( 2)"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DisplayText::nameSkeleton(name), std::regex_replace(name, suffix, ""));
    }
}

TEST(DisplayText, NameSkeletonIgnoresCaseSpacingAndZeroWidthSpace) {
    // Every variant differs from the reference only in case, spacing, a zero width space, a
    // no-break space or a number suffix, so each must give the same skeleton. A different device
    // name ("iPad") must still give a different one.
    const std::string reference = DisplayText::nameSkeleton("Anna's iPhone");
    for (const std::string& variant :
         std::vector<std::string>{"ANNA'S IPHONE", "Anna's   iPhone", "  Anna's iPhone ", "Anna's i" + ZWSP + "Phone",
                                  "Anna's" + NBSP + "iPhone (4)"}) {
        SCOPED_TRACE(variant);
        EXPECT_EQ(DisplayText::nameSkeleton(variant), reference);
    }
    EXPECT_NE(DisplayText::nameSkeleton("Anna's iPad"), reference);
}

}  // namespace
}  // namespace twn::core::protocol::text
