/*
 * Checks NotificationPayload, a notification record with a required appName and postedAt and an
 * optional title, text and icon. The tests cover parsing JSON bytes into Valid or Fatal, encoding
 * back to JSON, and cleaned, which shortens and tidies the texts for display. The parse tables pin
 * which keys are required, which may be null, and which error wins when several rules break at
 * once.
 */
#include "core/protocol/message/NotificationPayload.hpp"

#include "core/protocol/message/MessageTesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace twn::core::protocol::message {
namespace {

Parsed<NotificationPayload> parsePayload(const std::string& text) {
    return NotificationPayload::parse(bytesOf(text));
}

TEST(NotificationPayloadParse, ValidPayloadsReadAsTheirFields) {
    struct Case {
        std::string name;
        std::string json;
        NotificationPayload expected;
    };
    // A JSON null for an optional key reads as absent. postedAt up to 9007199254740991, the
    // largest integer a double holds exactly, is accepted. Key order does not matter and unknown
    // keys are skipped.
    const Case cases[] = {
        {"only the required keys", R"({"appName":"Chat","postedAt":0})",
         NotificationPayload{"Chat", std::nullopt, std::nullopt, std::nullopt, 0}},
        {"every key",
         R"({"appName":"Chat","title":"Ann","text":"hi\nthere","icon":"iVBORw0=","postedAt":1700000000000})",
         NotificationPayload{"Chat", "Ann", "hi\nthere", "iVBORw0=", 1700000000000}},
        {"null is absent", R"({"appName":"Chat","title":null,"text":null,"icon":null,"postedAt":9007199254740991})",
         NotificationPayload{"Chat", std::nullopt, std::nullopt, std::nullopt, 9007199254740991}},
        {"unknown keys are ignored", R"({"postedAt":1,"extra":[true],"appName":""})",
         NotificationPayload{"", std::nullopt, std::nullopt, std::nullopt, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsePayload(c.json), Parsed<NotificationPayload>{Valid{c.expected}});
    }
}

TEST(NotificationPayloadParse, BrokenRulesAreFatalWithTheirDetail) {
    struct Case {
        std::string name;
        std::string json;
        std::string_view detail;
    };
    // A wrong-typed optional key is reported before a missing postedAt. A lone surrogate escape
    // fails during JSON decoding, before any field check.
    const Case cases[] = {
        {"no app name", R"({"postedAt":1})", "missing appName"},
        {"app name a number", R"({"appName":1,"postedAt":1})", "appName is not a string"},
        {"title a number", R"({"appName":"a","title":5,"postedAt":1})", "title is not a string"},
        {"text an array", R"({"appName":"a","text":[],"postedAt":1})", "text is not a string"},
        {"icon a Boolean", R"({"appName":"a","icon":true,"postedAt":1})", "icon is not a string"},
        {"no time", R"({"appName":"a"})", "missing postedAt"},
        {"negative time", R"({"appName":"a","postedAt":-1})", "postedAt is not an integer in range"},
        {"time as a string", R"({"appName":"a","postedAt":"1"})", "postedAt is not a number"},
        {"bad title before missing time", R"({"appName":"a","title":5})", "title is not a string"},
        {"not an object", "[]", "not a JSON object"},
        {"lone surrogate", R"({"appName":"\ud800","postedAt":1})", "unpaired surrogate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsePayload(c.json), Parsed<NotificationPayload>{Fatal{std::string(c.detail)}});
    }
}

TEST(NotificationPayloadEncode, WritesOptionalKeysOnlyWhenPresent) {
    // Absent optional keys are left out entirely rather than written as null, and the keys come
    // out in a fixed order with postedAt last.
    EXPECT_EQ(textOf(NotificationPayload{"Chat", std::nullopt, std::nullopt, std::nullopt, 5}.encode()),
              R"({"appName":"Chat","postedAt":5})");
    EXPECT_EQ(textOf(NotificationPayload{"Chat", "T", "B", "I", 5}.encode()),
              R"({"appName":"Chat","title":"T","text":"B","icon":"I","postedAt":5})");
}

TEST(NotificationPayloadEncode, PayloadsReadBackEqual) {
    // The second payload carries quotes, a backslash, a control byte, CRLF and a four-byte emoji,
    // so escaping must survive a full round trip.
    const NotificationPayload payloads[] = {
        {"Chat", std::nullopt, std::nullopt, std::nullopt, 0},
        {"Ch\"at\\", "T\x01itle", "line\nline\r\n\xf0\x9f\x98\x80", "iVBORw0KGgo=", 9007199254740991},
        {"", "", "", "", 42},
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(toString(payload));
        EXPECT_EQ(NotificationPayload::parse(payload.encode()), Parsed<NotificationPayload>{Valid{payload}});
    }
}

TEST(NotificationPayloadCleaned, TextsAreShortenedForDisplay) {
    std::string longAppName;
    for (int i = 0; i < 100; ++i) longAppName += static_cast<char>('a' + i % 26);
    // Traced: appName is cut to its first 64 characters, and the title loses its newline entirely.
    // In the text, CRLF and U+2028 each become one newline and the trailing space is trimmed. The
    // icon is left untouched, newline included, and postedAt passes through.
    const NotificationPayload raw{longAppName, "Line one\nline two", "Hello\r\nthere\u2028you ", "ICON\n", 77};
    const NotificationPayload cleaned = raw.cleaned();
    EXPECT_EQ(cleaned.appName, longAppName.substr(0, 64));
    EXPECT_EQ(cleaned.title, "Line oneline two");
    EXPECT_EQ(cleaned.text, "Hello\nthere\nyou");
    EXPECT_EQ(cleaned.icon, "ICON\n");
    EXPECT_EQ(cleaned.postedAt, 77);
}

TEST(NotificationPayloadCleaned, AbsentTextsStayAbsentAndLimitsCountScalars) {
    const std::string emoji = "\xf0\x9f\x98\x80";
    std::string title;
    for (int i = 0; i < 300; ++i) title += emoji;
    std::string body(5000, 'b');
    // Whitespace around the app name is trimmed, tab included, and absent texts stay absent rather
    // than becoming empty strings.
    const NotificationPayload raw{"  Chat\t ", std::nullopt, std::nullopt, std::nullopt, 1};
    EXPECT_EQ(raw.cleaned(), (NotificationPayload{"Chat", std::nullopt, std::nullopt, std::nullopt, 1}));
    const NotificationPayload cleaned = NotificationPayload{"a", title, body, std::nullopt, 1}.cleaned();
    // The title limit counts scalar values, not bytes: 300 four-byte emoji leave 256 of them,
    // which is 1024 bytes. The ASCII body is cut to 4096 characters.
    EXPECT_EQ(cleaned.title, title.substr(0, 256 * emoji.size()));
    EXPECT_EQ(cleaned.text, std::string(4096, 'b'));
}

}  // namespace
}  // namespace twn::core::protocol::message
