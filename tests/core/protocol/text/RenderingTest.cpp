/*
 * Tests renderingOf, which sorts each scalar into Visible, Space or Removed, and
 * isControlOrFormat, which answers from the general category below U+10000 and from a fixed list
 * above it.
 */
#include "core/protocol/text/Rendering.hpp"

#include <gtest/gtest.h>

#include <string>

namespace twn::core::protocol::text {
namespace {

TEST(Rendering, ClassifiesScalarsByFixedListsFirstThenCategory) {
    struct Case {
        std::string_view name;
        char32_t scalar;
        Rendering expected;
    };
    // The rows show fixed lists overriding the general category. ZWNJ and ZWJ stay Visible
    // although they are format characters, while line and paragraph separators, noncharacters,
    // private use and tag characters are Removed. Unassigned scalars are Removed below U+10000
    // (U+0378) but Visible above it (U+2FFFD). Anything past U+10FFFF is Removed.
    const Case cases[] = {
        {"letter", U'a', Rendering::Visible},
        {"space", U' ', Rendering::Space},
        {"no-break space", 0xA0, Rendering::Space},
        {"ideographic space", 0x3000, Rendering::Space},
        {"NUL", 0x00, Rendering::Removed},
        {"tab", U'\t', Rendering::Removed},
        {"line feed", U'\n', Rendering::Removed},
        {"DEL", 0x7F, Rendering::Removed},
        {"NEL (C1 control)", 0x85, Rendering::Removed},
        {"soft hyphen (Cf)", 0xAD, Rendering::Removed},
        {"zero width space", 0x200B, Rendering::Removed},
        {"zero width non-joiner", 0x200C, Rendering::Visible},
        {"zero width joiner", 0x200D, Rendering::Visible},
        {"right-to-left override", 0x202E, Rendering::Removed},
        {"line separator", 0x2028, Rendering::Removed},
        {"paragraph separator", 0x2029, Rendering::Removed},
        {"byte order mark", 0xFEFF, Rendering::Removed},
        {"private use", 0xE000, Rendering::Removed},
        {"lone surrogate", 0xDC00, Rendering::Removed},
        {"unassigned below U+10000", 0x0378, Rendering::Removed},
        {"noncharacter U+FDD0", 0xFDD0, Rendering::Removed},
        {"noncharacter U+FFFE", 0xFFFE, Rendering::Removed},
        {"noncharacter U+1FFFF", 0x1FFFF, Rendering::Removed},
        {"replacement character", 0xFFFD, Rendering::Visible},
        {"emoji", 0x1F600, Rendering::Visible},
        {"tag letter", 0xE0041, Rendering::Removed},
        {"language tag", 0xE0001, Rendering::Removed},
        {"musical format", 0x1D173, Rendering::Removed},
        {"Egyptian format control", 0x13430, Rendering::Removed},
        {"supplementary private use", 0xF0001, Rendering::Removed},
        {"unassigned above U+10000", 0x2FFFD, Rendering::Visible},
        {"beyond Unicode", 0x110000, Rendering::Removed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the toString forms makes gtest print readable names when a row fails.
        EXPECT_EQ(toString(renderingOf(c.scalar)), toString(c.expected));
    }
}

TEST(Rendering, ControlOrFormatUsesCategoryBelowTenThousandAndFixedListAbove) {
    struct Case {
        char32_t scalar;
        bool expected;
    };
    // Below U+10000, controls and format characters answer true (ZWJ included, although
    // renderingOf keeps it Visible), while U+2028 and private use answer false. Above, only listed
    // scalars answer true: U+1BCA3 is in and U+1BCA4 is not.
    const Case cases[] = {
        {U'\n', true},   {0x85, true},     {0x200B, true},   {0x200D, true},   {0xFEFF, true},  {0x202E, true},
        {U'a', false},   {U' ', false},    {0x2028, false},  {0xE000, false},  {0xE0041, true}, {0x110BD, true},
        {0x1BCA3, true}, {0x1BCA4, false}, {0x1F600, false}, {0xF0001, false},
    };
    for (const auto& c : cases) {
        // The scalar is traced as a number because char32_t has no readable print form in gtest.
        SCOPED_TRACE(static_cast<std::uint32_t>(c.scalar));
        EXPECT_EQ(isControlOrFormat(c.scalar), c.expected);
    }
}

}  // namespace
}  // namespace twn::core::protocol::text
