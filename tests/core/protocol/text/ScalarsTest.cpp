/*
 * Tests scalar-level helpers that work on UTF-8 one whole scalar at a time. They treat each
 * ill-formed subpart as a single scalar and write it back out as U+FFFD.
 */
#include "core/protocol/text/Scalars.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/protocol/text/TextTesting.hpp"

namespace twn::core::protocol::text {
namespace {

// UTF-8 of U+FFFD, which takeScalars and dropLastScalar write in place of kept ill-formed
// subparts.
const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

TEST(Scalars, AppendRenderedFollowsTheRendering) {
    std::string buffer;
    // Each scalar is appended according to its rendering: 'a' and the emoji stay, the no-break
    // space becomes ' ', and the zero width space, lone surrogate and tab add nothing.
    for (const char32_t scalar : std::u32string{U'a', 0xA0, 0x200B, 0x1F600, 0xDC00, U'\t', U'b'}) {
        appendRendered(buffer, scalar);
    }
    EXPECT_EQ(buffer, "a " + EMOJI + "b");
}

TEST(Scalars, CollapseSpacesTouchesOnlyPlainSpaces) {
    // Only runs of U+0020 shrink to one; tabs and no-break spaces between them are left as they
    // are, and outer spaces are not trimmed.
    EXPECT_EQ(collapseSpaces("  a   b \t\t c  "), " a b \t\t c ");
    EXPECT_EQ(collapseSpaces("a\xC2\xA0\xC2\xA0"
                             "b"),
              "a\xC2\xA0\xC2\xA0"
              "b");
}

TEST(Scalars, TakeScalarsCutsOnWholeScalars) {
    struct Case {
        std::string_view name;
        std::string text;
        std::int32_t n;
        std::string expected;
    };
    // The count is of scalars, not bytes, and output is always whole. "a\xE2\x82bc" with n of 3
    // reads 'a', one ill-formed unit and 'b', giving "a", U+FFFD, "b".
    const Case cases[] = {
        {"emoji counts once", "ab" + EMOJI + "c", 3, "ab" + EMOJI},
        {"never splits a scalar", EMOJI + EMOJI, 1, EMOJI},
        {"n above length", "abc", 10, "abc"},
        {"zero", "abc", 0, ""},
        {"negative", "abc", -1, ""},
        {"empty", "", 5, ""},
        {"ill-formed subpart counts once",
         "a\xE2\x82"
         "bc",
         3, "a" + REPLACEMENT + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takeScalars(c.text, c.n), c.expected);
    }
}

TEST(Scalars, DropLastScalarRemovesOneWholeScalar) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string expected;
    };
    // The last unit goes whole, even an ill-formed tail of three bytes. Earlier ill-formed bytes
    // stay as U+FFFD, so "\xFFab" gives U+FFFD then "a".
    const Case cases[] = {
        {"ascii", "abc", "ab"},
        {"final emoji goes whole", "a" + EMOJI, "a"},
        {"two-byte", "caf\xC3\xA9", "caf"},
        {"single scalar", EMOJI, ""},
        {"empty", "", ""},
        {"final ill-formed subpart goes whole", "ab\xF0\x9F\x98", "ab"},
        {"earlier ill-formed byte is replaced",
         "\xFF"
         "ab",
         REPLACEMENT + "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dropLastScalar(c.text), c.expected);
    }
}

}  // namespace
}  // namespace twn::core::protocol::text
