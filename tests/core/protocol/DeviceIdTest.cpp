/*
 * Tests DeviceId: parsing from text, building from a digest, fingerprint text, and equality and
 * hashing, plus the free check isLowercaseHex. Most tests are tables of cases run under
 * SCOPED_TRACE, so a failure names its case. countingDigest gives digests whose bytes equal their
 * index, which makes the expected hex easy to read.
 */
#include "core/protocol/DeviceId.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace twn::core::protocol {
namespace {

// Byte i holds i, so a 32-byte digest reads 00 01 … 1f. iota on uint8_t would wrap past 255, but
// the sizes here are at most 33.
std::vector<std::uint8_t> countingDigest(std::size_t size) {
    std::vector<std::uint8_t> digest(size);
    std::iota(digest.begin(), digest.end(), std::uint8_t{0});
    return digest;
}

// Only exactly 32 lowercase hex characters parse. Each accepted text must come back unchanged from
// toString.
TEST(DeviceId, ParseAcceptsOnlyExactLowercaseHex) {
    struct Case {
        std::string_view name;
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"valid", "000102030405060708090a0b0c0d0e0f", true},
        {"upper-case letter", "000102030405060708090A0b0c0d0e0f", false},
        {"31 characters", "000102030405060708090a0b0c0d0e0", false},
        {"33 characters", "000102030405060708090a0b0c0d0e0f0", false},
        {"leading space", " 00102030405060708090a0b0c0d0e0f", false},
        {"trailing space", "000102030405060708090a0b0c0d0e0 ", false},
        {"letter g", "000102030405060708090a0b0c0d0e0g", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = DeviceId::parse(c.text);
        EXPECT_EQ(id.has_value(), c.valid);
        if (id) {
            EXPECT_EQ(id->toString(), c.text);
        }
    }
}

// Only bytes 0..15 of a 32-byte digest count. Setting bytes 16..31 to 0xff leaves the id equal,
// while setting byte 15 to 0xab changes the last two hex digits to "ab".
TEST(DeviceId, FromDigestUsesFirstSixteenBytes) {
    auto digest = countingDigest(32);
    const auto id = DeviceId::fromDigest(digest);
    EXPECT_EQ(id.hex(), "000102030405060708090a0b0c0d0e0f");
    for (std::size_t i = 16; i < 32; ++i) digest[i] = 0xff;
    EXPECT_EQ(DeviceId::fromDigest(digest), id);
    digest[15] = 0xab;
    EXPECT_EQ(DeviceId::fromDigest(digest).hex(), "000102030405060708090a0b0c0d0eab");
}

// Sizes 0, 31 and 33 each throw invalid_argument with this exact message. The previous test shows
// that 32 is accepted.
TEST(DeviceId, FromDigestRejectsOtherLengths) {
    for (std::size_t size : {0u, 31u, 33u}) {
        SCOPED_TRACE(size);
        const auto digest = countingDigest(size);
        try {
            (void)DeviceId::fromDigest(digest);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "not a SHA-256 digest");
        }
    }
}

// The short form is the first 6 bytes, and the full form all 16 bytes. Both use groups of two
// bytes (four hex digits) separated by single spaces.
TEST(DeviceId, Fingerprints) {
    const auto id = *DeviceId::parse("000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(id.shortFingerprint(), "0001 0203 0405");
    EXPECT_EQ(id.fullFingerprint(), "0001 0203 0405 0607 0809 0a0b 0c0d 0e0f");
}

// Two ids parsed separately must compare equal, hash alike, and collapse to a single entry in an
// unordered_set.
TEST(DeviceId, EqualTextsAreEqualAndHashAlike) {
    const auto a = *DeviceId::parse("ffeeddccbbaa99887766554433221100");
    const auto b = *DeviceId::parse("ffeeddccbbaa99887766554433221100");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DeviceId>{}(a), std::hash<DeviceId>{}(b));
    std::unordered_set<DeviceId> set{a, b};
    EXPECT_EQ(set.size(), 1u);
}

// The length must match exactly, so the empty text with length 0 passes. Length -1 fails even for
// a valid character.
TEST(IsLowercaseHex, ChecksLengthAndAlphabet) {
    struct Case {
        std::string_view text;
        std::int32_t length;
        bool expected;
    };
    const std::string valid = "0123456789abcdef0123456789abcdef";
    const Case cases[] = {
        {"", 0, true},   {valid, 32, true}, {valid, 31, false}, {valid, 33, false},
        {"A", 1, false}, {"g", 1, false},   {"a", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.length));
        EXPECT_EQ(isLowercaseHex(c.text, c.length), c.expected);
    }
}

}  // namespace
}  // namespace twn::core::protocol
