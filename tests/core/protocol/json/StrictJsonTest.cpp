/*
 * Tests StrictJson::parseObject, which turns a byte span into a JsonObject or throws JsonViolation
 * whose what() names the rule that was broken. Every input goes through parseExact, which copies
 * it into a heap buffer of exactly its length. violationOf then turns the outcome into a string
 * that can be compared, and gives "(accepted)" when nothing was thrown. Table-driven tests fix one
 * message for each kind of violation and one expected tree for each well-formed input. Further
 * tests cover member order, the nesting limit of eight, duplicate keys across object sizes, every
 * truncation of a valid document, and byte and text inputs giving the same result.
 */
#include "core/protocol/json/StrictJson.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::protocol::json {
namespace {

using namespace std::string_literals;

/// Parses a copy of `text` in a buffer of exactly its size, so that a read past the end is
/// caught by the address sanitizer.
JsonObject parseExact(std::string_view text) {
    // The copy is a separate heap array because std::string keeps a terminating zero past size(),
    // which would hide a one-byte overread from the sanitizer. For empty input this is a
    // zero-length array that the span below covers with size zero.
    auto copy = std::make_unique<std::uint8_t[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    // Only text.size() bytes are passed and there is no terminator after them, so the parser must
    // stop by length alone.
    return StrictJson::parseObject(std::span<const std::uint8_t>(copy.get(), text.size()));
}

// Returns the JsonViolation text, or "(accepted)" when parsing succeeds. An exception of any other
// type is not caught here and fails the test.
std::string violationOf(std::string_view text) {
    try {
        (void)parseExact(text);
    } catch (const JsonViolation& violation) {
        return violation.what();
    }
    return "(accepted)";
}

// The helpers below build expected trees tersely, wrapping each piece in its JsonValue
// alternative.
JsonObject object(std::vector<JsonMember> members) {
    return JsonObject{std::move(members)};
}
JsonValue text(std::string value) {
    return JsonText{std::move(value)};
}
// A number is built from its literal text, which matches the accepted cases that expect literals
// such as "-0" and "1E+2" to be kept exactly as written.
JsonValue number(std::string literal) {
    return JsonNumber{std::move(literal)};
}

// One refused input: name labels the failure trace, and message is the exact what() text expected.
struct Refusal {
    std::string_view name;
    std::string input;
    std::string_view message;
};

TEST(StrictJsonTest, RefusesEachViolationWithItsMessage) {
    // Several cases fix which check wins. UTF-8 is validated over the whole input first, so an
    // array holding a bad byte reports invalid UTF-8, not "not a JSON object". A duplicate key's
    // value is parsed before the key is judged. Inside a string, control characters are reported
    // before the surrogate check. A literal word that runs short ("nul") is an unexpected
    // character, not an unexpected end. A number stops at its first byte that can't continue it,
    // so "01" and "0x1" fail on the following token with "expected ','".
    const Refusal cases[] = {
        // The document as a whole.
        {"empty input", "", "unexpected end"},
        {"only whitespace", " \t\r\n ", "unexpected end"},
        {"array at top level", "[]", "not a JSON object"},
        {"string at top level", R"("a")", "not a JSON object"},
        {"form feed is not whitespace", "\f{}", "not a JSON object"},
        {"byte-order mark is an ordinary character", "\xEF\xBB\xBF{}", "not a JSON object"},
        {"two objects", "{}{}", "content after the object"},
        {"trailing letter", R"({"a":1}x)", "content after the object"},
        {"unclosed object", "{", "unexpected end"},
        {"ends after key", R"({"a")", "unexpected end"},
        {"ends after colon", R"({"a":)", "unexpected end"},
        {"ends after value", R"({"a":1)", "unexpected end"},
        {"ends after comma", R"({"a":1,)", "unexpected end"},
        // UTF-8, checked over the whole input before any syntax.
        {"byte 0xFF", "{\"a\":\"\xFF\"}", "invalid UTF-8"},
        {"invalid UTF-8 wins over a syntax error before it", "[\xFF", "invalid UTF-8"},
        {"encoded surrogate U+D800", "{\"a\":\"\xED\xA0\x80\"}", "invalid UTF-8"},
        {"stray continuation byte", "{\"a\":\"\x80\"}", "invalid UTF-8"},
        {"overlong two-byte form", "{\"a\":\"\xC0\xAF\"}", "invalid UTF-8"},
        {"overlong three-byte form", "{\"a\":\"\xE0\x80\xAF\"}", "invalid UTF-8"},
        {"overlong four-byte form", "{\"a\":\"\xF0\x80\x80\xAF\"}", "invalid UTF-8"},
        {"above U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", "invalid UTF-8"},
        {"five-byte lead", "{\"a\":\"\xF8\x88\x80\x80\x80\"}", "invalid UTF-8"},
        {"sequence truncated by the end", "{}\xE2\x82", "invalid UTF-8"},
        {"sequence truncated by ASCII", "{\"a\":\"\xE2\x82\"}", "invalid UTF-8"},
        // Object syntax.
        {"key is not a string", R"({1:2})", "expected a key"},
        {"comma before closing brace", R"({"a":1,})", "expected a key"},
        {"missing colon", R"({"a" 1})", "expected ':'"},
        {"missing comma", R"({"a":1 "b":2})", "expected ','"},
        {"NUL between members", "{\"a\":1\0}"s, "expected ','"},
        {"duplicate key", R"({"a":1,"a":2})", "duplicate key"},
        {"duplicate key written as escape", R"({"a":1,"\u0061":2})", "duplicate key"},
        {"duplicate key in nested object", R"({"o":{"k":1,"k":1}})", "duplicate key"},
        {"error in duplicate's value comes first", R"({"a":1,"a":[})", "unexpected character"},
        // Values.
        {"comma before closing bracket", R"({"a":[1,]})", "unexpected character"},
        {"missing comma in array", R"({"a":[1 2]})", "expected ','"},
        {"unclosed array", R"({"a":[1)", "unexpected end"},
        {"empty value", R"({"a":})", "unexpected character"},
        {"tru", R"({"a":tru})", "unexpected character"},
        {"input ends after nul", R"({"a":nul)", "unexpected character"},
        {"truex", R"({"a":truex})", "expected ','"},
        {"capitalised True", R"({"a":True})", "unexpected character"},
        {"single-quoted string", R"({"a":'x'})", "unexpected character"},
        // Numbers.
        {"leading zero", R"({"a":01})", "expected ','"},
        {"1.", R"({"a":1.})", "malformed number"},
        {"1e", R"({"a":1e})", "malformed number"},
        {"1e+", R"({"a":1e+})", "malformed number"},
        {"lone minus sign", R"({"a":-})", "malformed number"},
        {"minus then letter", R"({"a":-x})", "malformed number"},
        {"number ends the input", R"({"a":1.)", "malformed number"},
        {"leading plus sign", R"({"a":+1})", "unexpected character"},
        {"leading point", R"({"a":.5})", "unexpected character"},
        {"hexadecimal", R"({"a":0x1})", "expected ','"},
        // Strings.
        {"raw tab in string", "{\"a\":\"x\ty\"}", "control character in a string"},
        {"raw NUL in string", "{\"a\":\"\0\"}"s, "control character in a string"},
        {"raw line feed in key", "{\"a\nb\":1}", "control character in a string"},
        {"unknown escape", R"({"a":"\x"})", "unknown escape"},
        {"escaped apostrophe", R"({"a":"\'"})", "unknown escape"},
        {"bad hex digit", R"({"a":"\u12G4"})", "bad \\u escape"},
        {"too few hex digits", R"({"a":"\u12"})", "bad \\u escape"},
        {"ends inside \\u escape", R"({"a":"\u12)", "unexpected end"},
        {"ends after backslash", R"({"a":"\)", "unexpected end"},
        {"unclosed string", R"({"a":"abc)", "unexpected end"},
        {"unclosed key", R"({"ab)", "unexpected end"},
        {"lone high surrogate", R"({"a":"\uD83D"})", "unpaired surrogate"},
        {"high surrogate then letter", R"({"a":"\uD83Dx"})", "unpaired surrogate"},
        {"high surrogate then other escape", R"({"a":"\uD83D\n"})", "unpaired surrogate"},
        {"high surrogate then BMP escape", R"({"a":"\uD83D\u0041"})", "unpaired surrogate"},
        {"two high surrogates then a low one", R"({"a":"\uD83D\uD83D\uDE00"})", "unpaired surrogate"},
        {"lone low surrogate", R"({"a":"\uDE00"})", "unpaired surrogate"},
        {"inverted pair", R"({"a":"\uDE00\uD83D"})", "unpaired surrogate"},
        {"unpaired surrogate in a key", R"({"\uDC00":1})", "unpaired surrogate"},
        {"errors inside the string come before the surrogate check", "{\"a\":\"\\uD800\t\"}",
         "control character in a string"},
    };
    // SCOPED_TRACE tags each failure with the case name, and EXPECT_EQ lets the loop go on after a
    // failure, so one run reports every broken case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(violationOf(c.input), c.message);
    }
}

// One accepted input with the full tree it must parse to, compared with JsonObject's operator==.
struct Acceptance {
    std::string_view name;
    std::string input;
    JsonObject expected;
};

TEST(StrictJsonTest, AcceptsWellFormedObjects) {
    // The expected trees show escapes decoded to UTF-8 bytes and an escaped NUL kept inside both
    // texts and keys; the "s" literals keep the embedded zero. Keys are compared exactly, so keys
    // differing in case or after a NUL are distinct. Duplicates are checked per object, so sibling
    // objects may reuse a key.
    const Acceptance cases[] = {
        {"empty object", "{}", {}},
        {"surrounding whitespace", " \t\r\n{ \t\r\n} \t\r\n", {}},
        {"whitespace around every token", "{ \"a\" : [ 1 , true ] , \"b\" : null }",
         object({{"a", JsonArray{{number("1"), JsonBool{true}}}}, {"b", JsonNull{}}})},
        {"numbers keep their literals", R"({"a":-0,"b":0.5,"c":1E+2,"d":12.75e-3,"e":0})",
         object({{"a", number("-0")},
                 {"b", number("0.5")},
                 {"c", number("1E+2")},
                 {"d", number("12.75e-3")},
                 {"e", number("0")}})},
        {"words", R"({"t":true,"f":false,"n":null})",
         object({{"t", JsonBool{true}}, {"f", JsonBool{false}}, {"n", JsonNull{}}})},
        {"simple escapes", R"({"a":"\"\\\/\b\f\n\r\t"})", object({{"a", text("\"\\/\b\f\n\r\t")}})},
        {"BMP escapes", R"({"a":"\u0041\u00e9\u20AC\uFFFF"})", object({{"a", text("A\u00e9\u20ac\xEF\xBF\xBF")}})},
        {"surrogate pair escape", R"({"a":"\uD83D\uDE00"})", object({{"a", text("\xF0\x9F\x98\x80")}})},
        {"raw non-ASCII and DEL", "{\"a\":\"\xC3\xA9\x7F\xF0\x9F\x98\x80\xEF\xBB\xBF\"}",
         object({{"a", text("\xC3\xA9\x7F\xF0\x9F\x98\x80\xEF\xBB\xBF")}})},
        {"escaped NUL in a text", R"({"a":"x\u0000y"})", object({{"a", text("x\0y"s)}})},
        {"keys differing after an escaped NUL", R"({"a\u0000b":1,"a\u0000c":2})",
         object({{"a\0b"s, number("1")}, {"a\0c"s, number("2")}})},
        {"keys that differ only in letter case", R"({"a":1,"A":2})", object({{"a", number("1")}, {"A", number("2")}})},
        {"empty key", R"({"":1})", object({{"", number("1")}})},
        {"same key in sibling objects", R"({"x":{"a":1},"y":{"a":2}})",
         object({{"x", object({{"a", number("1")}})}, {"y", object({{"a", number("2")}})}})},
        {"nested empty containers", R"({"a":[],"b":{},"c":[[],{}]})",
         object({{"a", JsonArray{}}, {"b", JsonObject{}}, {"c", JsonArray{{JsonArray{}, JsonObject{}}}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseExact(c.input), c.expected);
    }
}

// Members are kept in input order, not sorted, so z, a, m come back in that order.
TEST(StrictJsonTest, KeepsMembersInInputOrder) {
    const JsonObject parsed = parseExact(R"({"z":1,"a":2,"m":3})");
    ASSERT_EQ(parsed.members.size(), 3u);
    EXPECT_EQ(parsed.members[0].key, "z");
    EXPECT_EQ(parsed.members[1].key, "a");
    EXPECT_EQ(parsed.members[2].key, "m");
}

/// `levels` containers nested inside each other, the outermost being the top-level object;
/// below it objects or arrays as `inner` says.
std::string nested(int levels, char inner) {
    // The closers are collected innermost last and reversed at the end: prepending to a string
    // in a loop trips a false -Wstringop-overflow in g++ 12 at -O3.
    std::string open = "{";
    // closers holds the outermost closer first; reversing it at the return puts the innermost
    // first.
    std::string closers = "}";
    // Level 1 is the top-level object, and each further level adds one container. For example,
    // nested(3, '{') gives {"k":{"k":{}}}.
    for (int level = 2; level <= levels; ++level) {
        if (inner == '{') {
            open += R"("k":{)";
            closers += '}';
        } else {
            open += R"("k":[)";
            closers += ']';
            // Below the first array the levels are arrays of arrays.
            for (++level; level <= levels; ++level) {
                open += "[";
                closers += ']';
            }
        }
    }
    return open + std::string(closers.rbegin(), closers.rend());
}

// The top-level object counts as depth 1, and arrays count the same as objects. In the mixed
// cases, objects and arrays alternate for eight containers, which is accepted; the extra innermost
// {} makes nine and is refused.
TEST(StrictJsonTest, NestingIsLimitedToEightLevels) {
    EXPECT_EQ(violationOf(nested(8, '{')), "(accepted)");
    EXPECT_EQ(violationOf(nested(9, '{')), "nesting deeper than 8");
    EXPECT_EQ(violationOf(nested(8, '[')), "(accepted)");
    EXPECT_EQ(violationOf(nested(9, '[')), "nesting deeper than 8");
    EXPECT_EQ(violationOf(R"({"a":[{"b":[{"c":[{"d":[1]}]}]}]})"), "(accepted)");
    EXPECT_EQ(violationOf(R"({"a":[{"b":[{"c":[{"d":[{}]}]}]}]})"), "nesting deeper than 8");
}

// Here 200000 open brackets and 100000 open objects are never closed. The expected message is the
// nesting one rather than unexpected end, so the parser must stop as soon as depth nine is reached
// and never walk the rest of the input.
TEST(StrictJsonTest, RefusesHostileNestingWithoutRecursingIntoIt) {
    EXPECT_EQ(violationOf(R"({"a":)" + std::string(200000, '[')), "nesting deeper than 8");
    std::string objects = "{";
    for (int i = 0; i < 100000; ++i) objects += R"("a":{)";
    EXPECT_EQ(violationOf(objects), "nesting deeper than 8");
}

/// An object with `count` distinct keys, optionally followed by a repeat of the first one.
std::string manyKeys(int count, bool repeatFirst) {
    // For example, manyKeys(2, true) gives {"key0":0,"key1":1,"key0":0}. With repeatFirst false
    // the final member is "last", so the object always holds count + 1 members.
    std::string json = "{";
    for (int i = 0; i < count; ++i) json += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    json += repeatFirst ? R"("key0":0})" : R"("last":0})";
    return json;
}

TEST(StrictJsonTest, FindsDuplicateKeysInObjectsOfAnySize) {
    // The sizes straddle the switch from scanning the members to an index of the keys.
    for (int count : {1, 15, 16, 17, 40, 50000}) {
        // The trace shows count, because the same two checks run for every size.
        SCOPED_TRACE(count);
        EXPECT_EQ(violationOf(manyKeys(count, true)), "duplicate key");
        const JsonObject parsed = parseExact(manyKeys(count, false));
        EXPECT_EQ(parsed.members.size(), static_cast<std::size_t>(count) + 1);
        // The last generated key, "key" followed by count - 1, holds the value count - 1. This
        // checks lookup by key at each size, not just that the keys were counted.
        EXPECT_EQ(parsed.integer("key" + std::to_string(count - 1)), count - 1);
    }
}

TEST(StrictJsonTest, RefusesEveryTruncationOfADocument) {
    const std::string document =
        "{\"type\":\"offer\",\"n\":-12.5e+3,\"ok\":true,\"no\":false,\"x\":null,"
        "\"s\":\"a\\u00e9\\uD83D\\uDE00\\n\xC3\xA9\",\"items\":[{\"a\":[1,2]},{}]}";
    // The whole document must parse, so that each failure below comes from the cut alone.
    ASSERT_NO_THROW((void)parseExact(document));
    // Every proper prefix must throw, from empty up to one byte short; length never reaches the
    // full size. Any JsonViolation passes, whatever its message, since a cut can end as an
    // unexpected end, a malformed number, an unexpected character or invalid UTF-8.
    for (std::size_t length = 0; length < document.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_THROW((void)parseExact(std::string_view(document).substr(0, length)), JsonViolation);
    }
}

TEST(StrictJsonTest, ReadsBytesAndTextAlike) {
    const std::vector<std::uint8_t> bytes = {'{', '"', 'a', '"', ':', '1', '}'};
    // parseObject takes both a byte vector and a string_view, and the two overloads must give
    // equal trees for the same bytes.
    EXPECT_EQ(StrictJson::parseObject(bytes), StrictJson::parseObject(std::string_view(R"({"a":1})")));
}

}  // namespace
}  // namespace twn::core::protocol::json
