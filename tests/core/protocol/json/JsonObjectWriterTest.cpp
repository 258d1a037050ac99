/*
 * Checks the JSON writer. writeJsonString quotes and escapes strings and replaces ill-formed
 * UTF-8. JsonObjectWriter, driven through encodeJsonObject with a block that adds members, is
 * checked for member order, arrays of nested objects, raw values written after key, and refusal of
 * unsafe integers. Several cases feed the output back through StrictJson::parseObject to show that
 * the reader accepts and reproduces it.
 */
#include "core/protocol/json/JsonObjectWriter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/protocol/json/StrictJson.hpp"

namespace twn::core::protocol::json {
namespace {

using namespace std::string_literals;

template <class Block>
std::string encode(Block&& block) {
    // encodeJsonObject runs the block on a writer and returns the finished object as bytes; the
    // braces come from it, as the empty-block test shows.
    const std::vector<std::uint8_t> bytes = encodeJsonObject(std::forward<Block>(block));
    return std::string(bytes.begin(), bytes.end());
}

std::string asJsonString(std::string_view text) {
    std::string buffer;
    // writeJsonString appends to the buffer rather than replacing it, which the array built by
    // hand in a later test relies on.
    writeJsonString(buffer, text);
    return buffer;
}

// The replacement character encoded as UTF-8, three bytes long.
const std::string FFFD = "\xEF\xBF\xBD";

struct StringCase {
    std::string_view name;
    std::string input;
    std::string expected;  // without the quotation marks
};

TEST(JsonObjectWriterTest, WritesStringsWithTheirEscapes) {
    // Inputs with an embedded NUL use the s suffix so that the std::string keeps the bytes after
    // it; a plain literal would stop at the zero byte.
    const StringCase cases[] = {
        {"empty", "", ""},
        {"plain ASCII", "hello world", "hello world"},
        {"two-character escapes", "\"\\\b\t\n\f\r", R"(\"\\\b\t\n\f\r)"},
        {"other control characters in lower-case hex", "\x01\x1F\x0B"s, R"(\u0001\u001f\u000b)"},
        {"NUL", "a\0b"s, R"(a\u0000b)"},
        {"solidus and DEL are copied", "/\x7F", "/\x7F"},
        {"valid multi-byte characters are copied", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF",
         "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
        {"supplementary character is copied", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer adds the surrounding quotation marks, which the expected column leaves out.
        EXPECT_EQ(asJsonString(c.input), "\"" + c.expected + "\"");
    }
}

TEST(JsonObjectWriterTest, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
    // A truncated sequence yields one replacement for its whole prefix, while the surrogate,
    // overlong, out-of-range and five-byte forms yield one per byte, as the expected column shows.
    const StringCase cases[] = {
        {"stray continuation byte", "a\x80z", "a" + FFFD + "z"},
        {"two stray continuation bytes", "\x80\xBF", FFFD + FFFD},
        {"byte 0xFF", "\xFF", FFFD},
        {"lone lead at the end", "a\xC3", "a" + FFFD},
        {"truncated three-byte sequence", "\xE2\x82", FFFD},
        {"truncated three-byte sequence before ASCII", "\xE2\x82z", FFFD + "z"},
        {"truncated four-byte sequence before a valid one", "\xF0\x9F\x98\xC3\xA9", FFFD + "\xC3\xA9"},
        {"encoded high surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"encoded low surrogate", "\xED\xB8\x80", FFFD + FFFD + FFFD},
        {"overlong two-byte form", "\xC0\xAF", FFFD + FFFD},
        {"overlong three-byte form", "\xE0\x80\xAF", FFFD + FFFD + FFFD},
        {"overlong four-byte form", "\xF0\x80\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"five-byte form", "\xF8\x88\x80\x80\x80", FFFD + FFFD + FFFD + FFFD + FFFD},
        {"mixed sequence",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = asJsonString(c.input);
        EXPECT_EQ(written, "\"" + c.expected + "\"");
        // Whatever the input, the reader accepts what the writer wrote.
        EXPECT_NO_THROW((void)StrictJson::parseObject("{\"k\":" + written + "}"));
    }
}

TEST(JsonObjectWriterTest, EmptyBlockWritesAnEmptyObject) {
    // Even an empty block produces a complete object.
    EXPECT_EQ(encode([](JsonObjectWriter&) {}), "{}");
}

TEST(JsonObjectWriterTest, WritesMembersCompactlyInOrder) {
    const std::vector<int> indexes = {0, 1};
    const std::string json = encode([&](JsonObjectWriter& writer) {
        writer.string("type", "offer");
        writer.integer("zero", 0);
        writer.integer("max", 9007199254740991);
        // objects writes an array holding one object per element, each filled by the callback.
        writer.objects("items", indexes, [](JsonObjectWriter& item, int index) {
            item.integer("index", index);
            item.string("kind", "file");
        });
        // An empty range still writes the key with an empty array.
        writer.objects("none", std::vector<int>{}, [](JsonObjectWriter&, int) {});
        // key writes the escaped key and the colon, and the expected text shows the separating
        // comma in place. The value is appended raw through buffer(), so the caller must append
        // exactly one valid JSON value.
        writer.key("flag");
        writer.buffer() += "true";
        writer.key("accepts");
        writer.buffer() += "[";
        writeJsonString(writer.buffer(), "file");
        writer.buffer() += ",";
        writeJsonString(writer.buffer(), "text");
        writer.buffer() += "]";
    });
    EXPECT_EQ(json, R"({"type":"offer","zero":0,"max":9007199254740991,)"
                    R"("items":[{"index":0,"kind":"file"},{"index":1,"kind":"file"}],"none":[],)"
                    R"("flag":true,"accepts":["file","text"]})");
}

TEST(JsonObjectWriterTest, EscapesKeysLikeTexts) {
    // Keys are escaped and repaired like values: the quote, the newline and the stray 0xFF byte.
    EXPECT_EQ(encode([](JsonObjectWriter& writer) { writer.integer("a\"\n\xFF", 1); }), "{\"a\\\"\\n" + FFFD + "\":1}");
}

TEST(JsonObjectWriterTest, RefusesIntegersJsonCannotCarryAndWritesNothingOfThem) {
    // 9007199254740991 is the largest value accepted, and -1 and the value one past it are refused
    // along with the int64 extremes.
    for (std::int64_t value : {std::int64_t{-1}, std::int64_t{9007199254740992}, INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(value);
        std::string buffer = "{";
        // Writing straight into a buffer seeded with "{" shows exactly what the writer appends; no
        // closing brace is added here.
        JsonObjectWriter writer(buffer);
        writer.integer("first", 1);
        try {
            writer.integer("size", value);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "size is outside the range JSON can carry safely");
        }
        // The failed call leaves not even its key behind, so the buffer stays as it was after the
        // first member.
        EXPECT_EQ(buffer, R"({"first":1)");
    }
}

TEST(JsonObjectWriterTest, ReaderReadsBackWhatTheWriterWrote) {
    // The s suffix keeps the embedded NUL and the bytes after it.
    const std::string awkward = "\"\\/\b\f\n\r\t\x01\x7F\0\xC3\xA9\xF0\x9F\x98\x80"s;
    const std::vector<std::uint8_t> bytes = encodeJsonObject([&](JsonObjectWriter& writer) {
        // The awkward text serves as both key and value, so keys are round-tripped too.
        writer.string(awkward, awkward);
        writer.integer("n", 42);
        writer.objects("o", std::vector<std::string>{"x", awkward},
                       [](JsonObjectWriter& item, const std::string& s) { item.string("s", s); });
    });
    const JsonObject parsed = StrictJson::parseObject(bytes);
    EXPECT_EQ(parsed.string(awkward), awkward);
    EXPECT_EQ(parsed.integer("n"), 42);
    ASSERT_EQ(parsed.array("o").size(), 2u);
    EXPECT_EQ(parsed.array("o")[1].as<JsonObject>()->string("s"), awkward);
}

}  // namespace
}  // namespace twn::core::protocol::json
