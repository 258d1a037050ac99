/*
 * Tests FileNames: displayName turns peer-sent names into names fit for the file system, numbered
 * inserts a copy counter, and splitExtension finds the extension. isSafeFileName states the
 * properties every displayName result must have. It is applied to fixed rows and to two seeded
 * fuzz loops, one over raw bytes and one over well-formed scalars from all planes. Long-name rows
 * pin down the 200-byte cut, the rule that an extension of at most 16 bytes (dot included) is
 * kept, and the cut's falling on whole scalars.
 */
#include "core/protocol/text/FileNames.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/protocol/text/Unicode.hpp"

namespace twn::core::protocol::text {
namespace {

// `before` followed by `times` copies of `piece`. Built by appending only: a string literal
// prepended with `+` trips a false -Wstringop-overflow in g++ 12 at -O3.
std::string repeat(std::string_view piece, std::size_t times, std::string_view before = {}) {
    // Starts from before and appends piece times times; with times of zero the result is just
    // before.
    std::string result(before);
    for (std::size_t i = 0; i < times; ++i) result.append(piece);
    return result;
}

// What every name handed to the file system must satisfy, whatever the peer sent.
::testing::AssertionResult isSafeFileName(const std::string& name) {
    // A name fails if it is empty, longer than 200 bytes, ill-formed UTF-8, "." or "..", or starts
    // with a dot.
    if (name.empty()) return ::testing::AssertionFailure() << "empty";
    if (name.size() > 200) return ::testing::AssertionFailure() << name.size() << " bytes";
    if (!Unicode::isWellFormed(name)) return ::testing::AssertionFailure() << "ill-formed UTF-8";
    if (name == "." || name == "..") return ::testing::AssertionFailure() << "dot entry";
    if (name.front() == '.') return ::testing::AssertionFailure() << "starts with a dot";
    // Per scalar, a name fails on a slash or backslash, a C0 control, DEL, a C1 control, or a
    // bidirectional embedding, override or isolate control (U+202A to U+202E and U+2066 to
    // U+2069).
    for (std::size_t offset = 0; offset < name.size();) {
        const auto decoded = Unicode::decode(name, offset);
        offset += decoded.size;
        const char32_t c = decoded.scalar;
        if (c == U'/' || c == U'\\') return ::testing::AssertionFailure() << "path separator";
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return ::testing::AssertionFailure() << "control character";
        if (c == 0x202A || c == 0x202B || c == 0x202C || c == 0x202D || c == 0x202E || (c >= 0x2066 && c <= 0x2069)) {
            return ::testing::AssertionFailure() << "bidirectional control";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(FileNames, DisplayNameMakesSafeNames) {
    struct Case {
        std::string_view name;
        std::string input;
        std::string expected;
    };
    // Forbidden characters become '_', controls and bidirectional controls vanish, no-break spaces
    // become one space, and text is composed to NFC. Leading dots and trailing dots and spaces go,
    // and an empty result becomes "file". Traversal is defused by the same rules: "../../x"
    // becomes ".._.._x" and then loses its leading dots to give "_.._x". Reserved device names get
    // a '_' prefix regardless of case, extension, a space before the dot or superscript digits;
    // "com10", "CONSOLE" and "COMX" do not.
    const Case cases[] = {
        {"forbidden characters and outer spaces", "  report?.pdf  ", "report_.pdf"},
        {"slash and backslash", "a/b\\c", "a_b_c"},
        {"all forbidden characters", "/\\:*?\"<>|", "_________"},
        {"only dots", "...", "file"},
        {"empty", "", "file"},
        {"only spaces and controls", " \t\r\n ", "file"},
        {"leading dot", ".bashrc", "bashrc"},
        {"trailing dots and spaces", "notes. . .", "notes"},
        {"inner spaces collapse", "a    b.txt", "a b.txt"},
        {"path traversal", "../../x", "_.._x"},
        {"absolute path", "/etc/passwd", "_etc_passwd"},
        {"traversal inside", "a/../../b", "a_.._.._b"},
        {"dot dot alone", "..", "file"},
        {"NUL inside", std::string("evil\0.txt", 9), "evil.txt"},
        {"controls inside",
         "a\x01\x1F\x7F"
         "b\xC2\x9B"
         "c",
         "abc"},
        {"right-to-left override", "invoice\xE2\x80\xAEgpj.exe", "invoicegpj.exe"},
        {"isolates removed",
         "a\xE2\x81\xA6"
         "b\xE2\x81\xA9",
         "ab"},
        {"no-break space becomes space",
         "a\xC2\xA0\xC2\xA0"
         "b",
         "a b"},
        {"composed to NFC", "cafe\xCC\x81.txt", "caf\xC3\xA9.txt"},
        {"ill-formed bytes removed", "na\xFFme\xED\xA0\x80.txt", "name.txt"},
        {"reserved name with extension", "con.txt", "_con.txt"},
        {"reserved COM in mixed case", "Com1.log", "_Com1.log"},
        {"reserved LPT with superscript one", "LPT\xC2\xB9", "_LPT\xC2\xB9"},
        {"reserved name with space before dot", "CON .txt", "_CON .txt"},
        {"reserved name after trimming", " nul ", "_nul"},
        {"reserved console input", "conin$.x", "_conin$.x"},
        {"reserved in lower case with superscript three", "lpt\xC2\xB3.txt", "_lpt\xC2\xB3.txt"},
        {"reserved console output in mixed case", "ConOut$", "_ConOut$"},
        {"COM with two digits is free", "com10.txt", "com10.txt"},
        {"longer name is free", "CONSOLE", "CONSOLE"},
        {"COM with a letter is free", "COMX", "COMX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = FileNames::displayName(c.input);
        // Each result must match its expected text exactly and also pass the general safety check.
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(isSafeFileName(result));
    }
}

TEST(FileNames, DisplayNameCutsLongNamesToTwoHundredBytes) {
    const std::string twoByte = "\xC3\xA9";  // U+00E9
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::string_view name;
        std::string input;
        std::string expected;
    };
    // The limit is 200 bytes in total. 250 a's plus ".txt" keeps the extension, so the stem is cut
    // to 196 a's. A 17-byte extension counts as part of the stem, which gives 200 a's. The cut
    // lands on whole scalars: "a" plus 60 emoji keeps 49 emoji (1 + 196 = 197 bytes), because a
    // 50th would make 201. Spaces and dots left at the cut are trimmed before ".txt" is put back.
    // The '_' of a reserved name counts toward the 200 bytes.
    const Case cases[] = {
        {"extension kept", repeat("a", 250) + ".txt", repeat("a", 196) + ".txt"},
        {"extension of 17 bytes lost", repeat("a", 250) + repeat("x", 16, "."), repeat("a", 200)},
        {"extension of 16 bytes kept", repeat("a", 250) + repeat("x", 15, "."),
         repeat("a", 184) + repeat("x", 15, ".")},
        {"two-byte letters", repeat(twoByte, 150), repeat(twoByte, 100)},
        {"cut inside an emoji leaves less", repeat(emoji, 60, "a"), repeat(emoji, 49, "a")},
        {"255 bytes", repeat("b", 255), repeat("b", 200)},
        {"exactly 200 bytes unchanged", repeat("c", 200), repeat("c", 200)},
        {"spaces and dots before the cut trimmed", repeat("d", 195) + repeat("e", 100, " . ") + ".txt",
         repeat("d", 195) + ".txt"},
        {"reserved prefix counts toward the limit", repeat("f", 250, "con."), repeat("f", 195, "_con.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = FileNames::displayName(c.input);
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(isSafeFileName(result));
    }
}

TEST(FileNames, DisplayNameGuaranteesHoldForRandomBytes) {
    // Bytes weighted toward what breaks names: dots, slashes, spaces, controls and UTF-8 lead bytes.
    const std::string interesting =
        std::string("./\\ \0\t\n\r:*?\"<>|", 16) + "\x7F\x80\xBF\xC2\xC3\xE2\xED\xEF\xF0\xF4\xFF";
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
    std::bernoulli_distribution chooseInteresting(0.5);
    for (int round = 0; round < 5000; ++round) {
        std::string name;
        const int size = length(random);
        for (int i = 0; i < size; ++i) {
            name.push_back(chooseInteresting(random) ? interesting[pick(random)] : static_cast<char>(anyByte(random)));
        }
        const std::string result = FileNames::displayName(name);
        ASSERT_TRUE(isSafeFileName(result)) << "round " << round;
    }
}

// Even rounds draw any code point and odd rounds draw printable ASCII only; surrogates are not
// scalars, so they are swapped for '.', which also adds dots to the mix.
TEST(FileNames, DisplayNameGuaranteesHoldForRandomScalars) {
    // Valid UTF-8 of scalars from every plane, so normalisation and the category rules are exercised.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> scalar(0, 0x10FFFF);
    std::uniform_int_distribution<int> length(0, 120);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        const int size = length(random);
        for (int i = 0; i < size; ++i) {
            char32_t c = round % 2 == 0 ? scalar(random) : static_cast<char32_t>(ascii(random));
            if (c >= 0xD800 && c <= 0xDFFF) c = U'.';
            Unicode::appendUtf8(name, c);
        }
        const std::string result = FileNames::displayName(name);
        ASSERT_TRUE(isSafeFileName(result)) << "round " << round;
    }
}

TEST(FileNames, NumberedPutsTheNumberBeforeTheExtension) {
    struct Case {
        std::string name;
        std::int32_t n;
        std::string expected;
    };
    // The counter goes before the extension that splitExtension finds, so "archive.tar.gz" numbers
    // only the ".gz" part. ".profile" and a name whose extension is 17 bytes have no extension, so
    // the counter goes at the end.
    const Case cases[] = {
        {"photo.jpg", 2, "photo (2).jpg"},
        {"archive.tar.gz", 3, "archive.tar (3).gz"},
        {"README", 10, "README (10)"},
        {".profile", 2, ".profile (2)"},
        {repeat("x", 16, "data."), 4, repeat("x", 16, "data.") + " (4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileNames::numbered(c.name, c.n), c.expected);
    }
}

TEST(FileNames, SplitExtensionKeepsOnlyShortExtensions) {
    using Split = std::pair<std::string, std::string>;
    // The extension starts at the last dot and keeps that dot. A leading dot is no extension, and
    // a trailing dot alone counts as ".". The cutoff is 16 bytes: "." plus 15 x's splits, while
    // "." plus 16 x's does not.
    EXPECT_EQ(FileNames::splitExtension("photo.jpg"), Split("photo", ".jpg"));
    EXPECT_EQ(FileNames::splitExtension("noext"), Split("noext", ""));
    EXPECT_EQ(FileNames::splitExtension(".hidden"), Split(".hidden", ""));
    EXPECT_EQ(FileNames::splitExtension("a..b"), Split("a.", ".b"));
    EXPECT_EQ(FileNames::splitExtension("trailing."), Split("trailing", "."));
    EXPECT_EQ(FileNames::splitExtension(repeat("x", 15, "a.")), Split("a", repeat("x", 15, ".")));
    EXPECT_EQ(FileNames::splitExtension(repeat("x", 16, "a.")), Split(repeat("x", 16, "a."), ""));
}

}  // namespace
}  // namespace twn::core::protocol::text
