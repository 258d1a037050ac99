/*
 * Checks Hello, the greeting record with a name, platform, app version, record size limit and set
 * of accepted item kinds, in both directions. Parse turns JSON bytes into a Parsed result: either
 * Valid with the record or Fatal with one detail string. Encode writes the record back as JSON
 * bytes. Table tests feed raw JSON through small builders and compare whole Parsed values, round
 * trips tie the two directions together, and the last test pins equality, hashing and toString.
 */
#include "core/protocol/message/Hello.hpp"

#include "core/protocol/message/MessageTesting.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

namespace twn::core::protocol::message {
namespace {

Parsed<Hello> parseHello(const std::string& text) {
    return Hello::parse(bytesOf(text));
}

// Splices the arguments in as raw JSON text, not as quoted strings, so callers can pass a
// fraction, a negative, a quoted number or a non-array to reach each parse error.
std::string helloJson(const std::string& maxRecord, const std::string& accepts = R"(["file"])") {
    return R"({"name":"Desk","platform":"linux","app":"1.0","maxRecord":)" + maxRecord + R"(,"accepts":)" + accepts +
           "}";
}

// Builds the record that helloJson describes, so a Valid case states its expectation from the same
// inputs; accepts defaults to just File to match helloJson's default.
Hello desk(std::int32_t maxRecord, std::set<ItemKind> accepts = {ItemKind::File}) {
    return Hello{"Desk", "linux", "1.0", maxRecord, std::move(accepts)};
}

TEST(HelloParse, ValidHellosReadAsTheirFields) {
    struct Case {
        std::string name;
        std::string json;
        Hello expected;
    };
    // The accepted maxRecord window is 16384 to 1048576 inclusive. Accepts words match exactly and
    // case-sensitively: unknown or differently cased words are dropped and repeats collapse in the
    // set, so an empty result is still valid. Unknown top-level keys are ignored, nested ones
    // included.
    const Case cases[] = {
        {"smallest maxRecord", helloJson("16384"), desk(16384)},
        {"largest maxRecord", helloJson("1048576"), desk(1048576)},
        {"unknown and repeated words", helloJson("16384", R"(["file","hologram","file"])"), desk(16384)},
        {"no kinds", helloJson("16384", "[]"), desk(16384, {})},
        {"every kind in any order", helloJson("262144", R"(["notification","text","file"])"),
         desk(262144, {ItemKind::File, ItemKind::Text, ItemKind::Notification})},
        {"kind in other letter case is skipped", helloJson("262144", R"(["Text","text "])"), desk(262144, {})},
        {"empty name and unknown keys",
         R"({"name":"","platform":"plan9","app":"","maxRecord":16384,"accepts":[],"colour":{"a":[1]}})",
         Hello{"", "plan9", "", 16384, {}}},
        {"name of 10000 characters",
         R"({"name":")" + std::string(10000, 'n') + R"(","platform":"ios","app":"2","maxRecord":16384,"accepts":[]})",
         Hello{std::string(10000, 'n'), "ios", "2", 16384, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseHello(c.json), Parsed<Hello>{Valid{c.expected}});
    }
}

TEST(HelloParse, BrokenRulesAreFatalWithTheirDetail) {
    struct Case {
        std::string name;
        std::string json;
        std::string_view detail;
    };
    // The detail shows the order of checks: maxRecord is reported before a missing app or name. An
    // integer outside the window, even 2^40, is out of range, while a fraction or a negative is
    // not an integer in range. Empty input fails as an unexpected end, and a repeated key is
    // fatal.
    const Case cases[] = {
        {"maxRecord below its window", helloJson("16383"), "maxRecord out of range"},
        {"maxRecord above its window", helloJson("1048577"), "maxRecord out of range"},
        {"maxRecord of 2^40", helloJson("1099511627776"), "maxRecord out of range"},
        {"fractional maxRecord", helloJson("1.5"), "maxRecord is not an integer in range"},
        {"negative maxRecord", helloJson("-1"), "maxRecord is not an integer in range"},
        {"maxRecord as a string", helloJson("\"16384\""), "maxRecord is not a number"},
        {"accepts entry a number", helloJson("16384", R"(["text",3])"), "accepts entry is not a string"},
        {"accepts entry null", helloJson("16384", R"([null])"), "accepts entry is not a string"},
        {"accepts entry an object", helloJson("16384", R"([{}])"), "accepts entry is not a string"},
        {"accepts as a string", helloJson("16384", R"("file")"), "accepts is not an array"},
        {"no accepts", R"({"name":"a","platform":"linux","app":"1","maxRecord":16384})", "missing accepts"},
        {"no app", R"({"name":"a","platform":"linux","maxRecord":16384,"accepts":[]})", "missing app"},
        {"no app and no maxRecord", R"({"name":"a","platform":"linux","accepts":[]})", "missing maxRecord"},
        {"bad maxRecord before missing name", R"({"platform":"linux","app":"1","maxRecord":5,"accepts":[]})",
         "maxRecord out of range"},
        {"name null", R"({"name":null,"platform":"linux","app":"1","maxRecord":16384,"accepts":[]})", "missing name"},
        {"platform a number", R"({"name":"a","platform":1,"app":"1","maxRecord":16384,"accepts":[]})",
         "platform is not a string"},
        {"not JSON", "hello", "not a JSON object"},
        {"empty payload", "", "unexpected end"},
        {"duplicate key", R"({"name":"a","name":"b"})", "duplicate key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseHello(c.json), Parsed<Hello>{Fatal{std::string(c.detail)}});
    }
}

TEST(HelloEncode, WritesKindsInDeclarationOrderWhateverTheSet) {
    const Hello hello{
        "Desk \"1\"", std::string(Hello::THIS_PLATFORM), "0.1.0", 262144, {ItemKind::Notification, ItemKind::File}};
    // Accepts is written in ItemKind declaration order, File before Notification, whatever order
    // the set was built in, and the quotes in the name come out escaped.
    EXPECT_EQ(textOf(hello.encode()), R"({"name":"Desk \"1\"","platform":"linux","app":"0.1.0","maxRecord":262144,)"
                                      R"("accepts":["file","notification"]})");
    EXPECT_EQ(textOf(desk(16384, {}).encode()),
              R"({"name":"Desk","platform":"linux","app":"1.0","maxRecord":16384,"accepts":[]})");
}

// Encoding does not apply the parse window, so 5 is written as is; only a negative value makes
// encode throw std::invalid_argument.
TEST(HelloEncode, ChecksNoLimitButThrowsForANegativeMaxRecord) {
    EXPECT_EQ(textOf(desk(5, {}).encode()),
              R"({"name":"Desk","platform":"linux","app":"1.0","maxRecord":5,"accepts":[]})");
    try {
        (void)desk(-1).encode();
        // Reached only if encode returns normally, so a missing exception fails the test instead
        // of passing silently.
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "maxRecord is outside the range JSON can carry safely");
    }
}

// Every record keeps maxRecord inside the parse window, since encode would write other values that
// parse then rejects. The non-ASCII name with an emoji, a tab and a control byte exercises
// escaping.
TEST(HelloEncode, HellosWithinTheWindowReadBackEqual) {
    const Hello hellos[] = {
        desk(16384, {}),
        Hello{"Ünïcødé \xf0\x9f\x98\x80\t\x01",
              "android",
              "3.2.1-beta",
              1048576,
              {ItemKind::Text, ItemKind::Notification}},
        Hello{"", "", "", 262144, {ItemKind::File, ItemKind::Text, ItemKind::Notification}},
    };
    for (const Hello& hello : hellos) {
        SCOPED_TRACE(toString(hello));
        EXPECT_EQ(Hello::parse(hello.encode()), Parsed<Hello>{Valid{hello}});
    }
}

TEST(HelloValue, EqualityAndHashCoverEveryField) {
    const Hello base = desk(16384, {ItemKind::File, ItemKind::Text});
    // Accepts is a set, so building it in another order gives an equal value with the same hash,
    // which the unordered_set lookup below relies on.
    EXPECT_EQ(base, desk(16384, {ItemKind::Text, ItemKind::File}));
    std::unordered_set<Hello> set{base};
    EXPECT_TRUE(set.contains(desk(16384, {ItemKind::Text, ItemKind::File})));
    Hello other = base;
    other.app = "1.1";
    EXPECT_NE(other, base);
    other = base;
    other.accepts.erase(ItemKind::Text);
    EXPECT_NE(other, base);
    // toString lists the kinds by their constant names, in declaration order.
    EXPECT_EQ(toString(base), "Hello(name=Desk, platform=linux, app=1.0, maxRecord=16384, accepts=[File, Text])");
}

}  // namespace
}  // namespace twn::core::protocol::message
