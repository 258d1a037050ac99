/*
 * Checks TransferId, a value made from exactly 32 lower-case hex characters or from 16 bytes. The
 * tests cover parse, which returns an empty optional on bad text, the throwing string constructor,
 * fromBytes, equality and std::hash. One table of texts drives both parse and the constructor, so
 * the two must agree on every case.
 */
#include "core/protocol/message/TransferId.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace twn::core::protocol::message {
namespace {

struct TextCase {
    std::string_view name;
    std::string_view text;
    bool valid;
};

// Each invalid entry differs from a valid form in a single way: letter case, length, whitespace, a
// non-hex letter, dashes, or being empty.
const TextCase TEXT_CASES[] = {
    {"valid", "00112233445566778899aabbccddeeff", true},
    {"all zero", "00000000000000000000000000000000", true},
    {"upper-case letter", "00112233445566778899AABBCCDDEEFF", false},
    {"31 characters", "00112233445566778899aabbccddeef", false},
    {"33 characters", "00112233445566778899aabbccddeeff0", false},
    {"leading space", " 0112233445566778899aabbccddeeff", false},
    {"trailing newline", "00112233445566778899aabbccddeef\n", false},
    {"letter g", "00112233445566778899aabbccddeefg", false},
    {"device-style dashes", "00112233-4455-6677-8899-aabbccdd", false},
    {"empty", "", false},
};

TEST(TransferId, ParseAcceptsOnlyExactLowercaseHex) {
    for (const auto& c : TEXT_CASES) {
        SCOPED_TRACE(c.name);
        const auto id = TransferId::parse(c.text);
        EXPECT_EQ(id.has_value(), c.valid);
        if (id) {
            // A parsed id gives its text back unchanged from both hex and toString.
            EXPECT_EQ(id->hex(), c.text);
            EXPECT_EQ(id->toString(), c.text);
        }
    }
}

TEST(TransferId, CheckedConstructorAgreesWithParseAndThrowsForTheRest) {
    for (const auto& c : TEXT_CASES) {
        SCOPED_TRACE(c.name);
        if (c.valid) {
            // For valid text, the constructor yields the same value that parse returns.
            EXPECT_EQ(TransferId(std::string(c.text)), TransferId::parse(c.text));
            continue;
        }
        try {
            (void)TransferId(std::string(c.text));
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "not a transfer id");
        }
    }
}

TEST(TransferId, FromBytesWritesHighNibbleFirst) {
    std::array<std::uint8_t, 16> bytes{};
    // Fills the bytes 0xf0 through 0xff, so the text shows each byte as two characters in byte
    // order.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0xf0});
    EXPECT_EQ(TransferId::fromBytes(bytes).hex(), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // 0x0a checks that a leading zero nibble is written and not dropped.
    bytes.fill(0x0a);
    EXPECT_EQ(TransferId::fromBytes(bytes).hex(), "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a");
}

TEST(TransferId, FromBytesRejectsOtherLengths) {
    // Shorter and longer inputs are refused alike, including 32 bytes, the length of the text
    // form.
    for (std::size_t size : {0u, 15u, 17u, 32u}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> bytes(size, 0x11);
        try {
            (void)TransferId::fromBytes(bytes);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "not a transfer id");
        }
    }
}

TEST(TransferId, EqualTextsAreEqualAndHashAlike) {
    const auto a = *TransferId::parse("ffeeddccbbaa99887766554433221100");
    const TransferId b{std::string("ffeeddccbbaa99887766554433221100")};
    const auto other = *TransferId::parse("ffeeddccbbaa99887766554433221101");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_EQ(std::hash<TransferId>{}(a), std::hash<TransferId>{}(b));
    // b equals a, so the set keeps only a and other.
    const std::unordered_set<TransferId> set{a, b, other};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace twn::core::protocol::message
