/*
 * Checks the typed accessors of a JsonObject produced by StrictJson: integer, string, array and
 * find. The tests cover how they treat absent and null members, the JsonViolation messages that
 * name the key, and JsonValue equality. integer accepts only plain non-negative integer literals
 * up to 9007199254740991.
 */
#include "core/protocol/json/JsonValue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/protocol/json/StrictJson.hpp"

namespace twn::core::protocol::json {
namespace {

JsonObject parse(std::string_view text) {
    return StrictJson::parseObject(text);
}

template <class Accessor>
std::string violationThrownBy(Accessor&& accessor) {
    try {
        (void)accessor();
    } catch (const JsonViolation& violation) {
        return violation.what();
    }
    return "(no violation)";
}

struct IntegerCase {
    std::string_view literal;
    std::optional<std::int64_t> expected;  // none: "n is not an integer in range"
};

TEST(JsonValueTest, IntegerAcceptsOnlyPlainSafeIntegers) {
    // 9007199254740991 is 2^53-1, the last accepted value. 2^53 and beyond, negatives, -0, and any
    // fraction or exponent are refused with the same message, even 1.0 or 1e3 whose values are
    // whole.
    const IntegerCase cases[] = {
        {"0", 0},
        {"7", 7},
        {"1700000000000", 1700000000000},
        {"9007199254740991", 9007199254740991},
        {"9007199254740992", std::nullopt},
        {"9999999999999999", std::nullopt},
        {"10000000000000000", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"1E3", std::nullopt},
        {"0.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        const JsonObject object = parse("{\"n\":" + std::string(c.literal) + "}");
        if (c.expected) {
            EXPECT_EQ(object.integer("n"), c.expected);
        } else {
            EXPECT_EQ(violationThrownBy([&] { return object.integer("n"); }), "n is not an integer in range");
        }
    }
}

TEST(JsonValueTest, IntegerRuleRefusesLeadingZerosInBuiltLiterals) {
    // The reader never yields these literals, but a value built by hand can hold them.
    for (std::string_view literal : {"01", "007", "", "+1", " 1"}) {
        SCOPED_TRACE(literal);
        JsonObject object;
        // members is a public vector, so any literal text can be stored, bypassing the reader's
        // number grammar.
        object.members.push_back({"n", JsonNumber{std::string(literal)}});
        EXPECT_EQ(violationThrownBy([&] { return object.integer("n"); }), "n is not an integer in range");
    }
}

TEST(JsonValueTest, AccessorsTreatAbsentAndNullAlike) {
    const JsonObject object = parse(R"({"n":null})");
    for (std::string_view key : {"n", "absent"}) {
        SCOPED_TRACE(key);
        // For both null and an absent key, string and integer return an empty optional.
        EXPECT_EQ(object.string(key), std::nullopt);
        EXPECT_EQ(object.integer(key), std::nullopt);
        // array has no empty result, so it throws "missing" followed by the key in both cases.
        EXPECT_EQ(violationThrownBy([&] { return object.array(key); }), "missing " + std::string(key));
    }
}

TEST(JsonValueTest, AccessorsNameTheKeyOfAValueOfTheWrongKind) {
    const JsonObject object = parse(R"({"s":"5","n":5,"b":true,"o":{},"a":[]})");
    // A number written as a string is not converted.
    EXPECT_EQ(violationThrownBy([&] { return object.integer("s"); }), "s is not a number");
    EXPECT_EQ(violationThrownBy([&] { return object.integer("b"); }), "b is not a number");
    EXPECT_EQ(violationThrownBy([&] { return object.integer("a"); }), "a is not a number");
    EXPECT_EQ(violationThrownBy([&] { return object.string("n"); }), "n is not a string");
    EXPECT_EQ(violationThrownBy([&] { return object.string("o"); }), "o is not a string");
    EXPECT_EQ(violationThrownBy([&] { return object.array("o"); }), "o is not an array");
    EXPECT_EQ(violationThrownBy([&] { return object.array("s"); }), "s is not an array");
}

TEST(JsonValueTest, AccessorsReturnTheMembersValue) {
    const JsonObject object = parse(R"({"s":"a\u0000b","a":[1,"x"],"e":[]})");
    EXPECT_EQ(object.string("s"), std::string("a\0b", 3));
    ASSERT_EQ(object.array("a").size(), 2u);
    EXPECT_EQ(object.array("a")[1], JsonValue(JsonText{"x"}));
    EXPECT_TRUE(object.array("e").empty());
}

TEST(JsonValueTest, KeysAreComparedByteForByte) {
    const JsonObject object = parse(R"({"a\u0000b":1})");
    // find compares the whole key, so "a" does not match a key that continues past a NUL.
    EXPECT_EQ(object.find("a"), nullptr);
    EXPECT_EQ(object.integer(std::string("a\0b", 3)), 1);
}

TEST(JsonValueTest, NullEqualsEveryNull) {
    // A default-constructed JsonValue is null.
    EXPECT_EQ(JsonValue(JsonNull{}), JsonValue());
    EXPECT_NE(JsonValue(JsonNull{}), JsonValue(JsonBool{false}));
    // Numbers compare by their literal text, so 1 and 1.0 differ.
    EXPECT_NE(JsonValue(JsonNumber{"1"}), JsonValue(JsonNumber{"1.0"}));
}

}  // namespace
}  // namespace twn::core::protocol::json
