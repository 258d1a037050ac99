/*
 * Classifies one scalar as Visible, Space or Removed. ASCII is sorted by fixed ranges and the
 * basic plane by ICU general category. Above the basic plane, a fixed list of format characters
 * and everything from U+F0000 on are removed. isControlOrFormat uses the same split between the
 * basic plane and higher planes.
 */
#include "core/protocol/text/Rendering.hpp"

#include <unicode/uchar.h>

#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
namespace {

// Above the basic plane the list is fixed rather than taken from the Unicode data, so that two builds
// with different Unicode versions agree on what is removed.
bool isSupplementaryFormat(char32_t scalar) {
    return scalar == 0x110BD || scalar == 0x110CD || (scalar >= 0x13430 && scalar <= 0x1343F) ||
           (scalar >= 0x1BCA0 && scalar <= 0x1BCA3) || (scalar >= 0x1D173 && scalar <= 0x1D17A) || scalar == 0xE0001 ||
           (scalar >= 0xE0020 && scalar <= 0xE007F);
}

bool isNoncharacter(char32_t scalar) {
    // (scalar & 0xFFFE) == 0xFFFE matches the last two code points of every plane, such as U+FFFE,
    // U+FFFF and U+1FFFF.
    return (scalar >= 0xFDD0 && scalar <= 0xFDEF) || (scalar & 0xFFFE) == 0xFFFE;
}

}  // namespace

Rendering renderingOf(char32_t scalar) {
    if (scalar < 0x80) {
        if (scalar == U' ') return Rendering::Space;
        return scalar < 0x20 || scalar == 0x7F ? Rendering::Removed : Rendering::Visible;
    }
    // ZWNJ and ZWJ are format characters, so this test must come before the category switch, which
    // would remove them.
    if (scalar == 0x200C || scalar == 0x200D) return Rendering::Visible;
    if (scalar > 0x10FFFF || isNoncharacter(scalar)) return Rendering::Removed;
    if (scalar < 0x10000) {
        switch (Unicode::generalCategory(scalar)) {
            case U_UNASSIGNED:
            case U_LINE_SEPARATOR:
            case U_PARAGRAPH_SEPARATOR:
            case U_CONTROL_CHAR:
            case U_FORMAT_CHAR:
            case U_PRIVATE_USE_CHAR:
            case U_SURROGATE:
                return Rendering::Removed;
            case U_SPACE_SEPARATOR:
                return Rendering::Space;
            default:
                return Rendering::Visible;
        }
    }
    // Scalars at or above U+F0000 are the private-use planes. Other supplementary scalars are
    // Visible, even when unassigned.
    if (isSupplementaryFormat(scalar) || scalar >= 0xF0000) return Rendering::Removed;
    return Rendering::Visible;
}

bool isControlOrFormat(char32_t scalar) {
    if (scalar < 0x10000) {
        const int category = Unicode::generalCategory(scalar);
        return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
    }
    return isSupplementaryFormat(scalar);
}

std::string_view toString(Rendering rendering) {
    switch (rendering) {
        case Rendering::Visible:
            return "Visible";
        case Rendering::Space:
            return "Space";
        case Rendering::Removed:
            return "Removed";
    }
    // Reached only for a value outside the three enumerators.
    return "Removed";
}

}  // namespace twn::core::protocol::text
