/*
 * Tests Preamble, the four bytes 'T','W', max version, min version: the current value, which
 * inputs decode accepts, unsigned encoding and round trips, version selection between two peers,
 * and constructor range checks. PrintTo lets gtest print Preamble values in failure messages
 * through toString.
 */
#include "core/protocol/Preamble.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::core::protocol {

// gtest finds PrintTo by argument-dependent lookup, so it has to sit in Preamble's own namespace.
void PrintTo(const Preamble& preamble, std::ostream* out) {
    *out << toString(preamble);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Preamble, CurrentSpeaksVersionThreeOnlyAndEncodesWithTheMagic) {
    EXPECT_EQ(Preamble::Current.maxVersion(), 3);
    EXPECT_EQ(Preamble::Current.minVersion(), 3);
    const auto bytes = Preamble::Current.encode();
    // The max version is written before the min, so Current gives 'T','W',3,3.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{'T', 'W', 3, 3}));
    EXPECT_EQ(Preamble::decode(bytes), Preamble::Current);
}

// decode checks only the byte count, the exact case-sensitive magic, and max >= min. A range like
// 0..0 is still a valid preamble, because whether a version is shared is left to selectVersion.
TEST(Preamble, DecodeAcceptsOnlyFourBytesWithMagicAndOrderedRange) {
    struct Case {
        std::string_view name;
        Bytes bytes;
        std::optional<Preamble> expected;
    };
    const Case cases[] = {
        {"current", {'T', 'W', 3, 3}, Preamble::Current},
        {"widest range", {'T', 'W', 255, 0}, Preamble(255, 0)},
        {"unknown single version", {'T', 'W', 200, 200}, Preamble(200, 200)},
        {"no common version is still a preamble", {'T', 'W', 0, 0}, Preamble(0, 0)},
        {"three bytes", {'T', 'W', 3}, std::nullopt},
        {"five bytes", {'T', 'W', 3, 3, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"wrong first magic byte", {'X', 'W', 3, 3}, std::nullopt},
        {"wrong second magic byte", {'T', 'w', 3, 3}, std::nullopt},
        {"magic reversed", {'W', 'T', 3, 3}, std::nullopt},
        {"max below min", {'T', 'W', 2, 3}, std::nullopt},
        {"max below min, high bytes", {'T', 'W', 254, 255}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Preamble::decode(c.bytes), c.expected);
    }
}

TEST(Preamble, EncodeWritesVersionsAsUnsignedBytesAndRoundTrips) {
    // The values 128 and 255 have the high bit set, so the expected bytes check that versions are
    // written as unsigned bytes.
    for (const auto& preamble : {Preamble(255, 0), Preamble(255, 255), Preamble(128, 7), Preamble(0, 0)}) {
        SCOPED_TRACE(toString(preamble));
        const auto bytes = preamble.encode();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{'T', 'W', static_cast<std::uint8_t>(preamble.maxVersion()),
                                                            static_cast<std::uint8_t>(preamble.minVersion())}));
        EXPECT_EQ(Preamble::decode(bytes), preamble);
    }
}

TEST(Preamble, SelectVersionPicksHighestCommonVersion) {
    struct Case {
        Preamble sender;
        Preamble receiver;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {{3, 3}, {3, 3}, 3},
        {{5, 2}, {4, 4}, 4},
        {{4, 4}, {5, 2}, 4},
        {{3, 1}, {6, 4}, std::nullopt},
        {{6, 4}, {3, 1}, std::nullopt},
        {{10, 0}, {7, 7}, 7},
        {{4, 2}, {6, 4}, 4},
        {{255, 0}, {0, 0}, 0},
        {{3, 3}, {4, 4}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.sender) + " / " + toString(c.receiver));
        EXPECT_EQ(Preamble::selectVersion(c.sender, c.receiver), c.expected);
    }
}

TEST(Preamble, MakingOneOutsideTheByteRangeOrReversedThrows) {
    struct Case {
        std::int32_t maxVersion;
        std::int32_t minVersion;
    };
    // The constructor rejects either version outside 0..255 and any max below min, all with the
    // same message.
    const Case cases[] = {{256, 3}, {3, -1}, {2, 3}, {-1, -1}, {-1, 0}, {256, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxVersion) + "," + std::to_string(c.minVersion));
        try {
            (void)Preamble(c.maxVersion, c.minVersion);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid version range");
        }
    }
}

}  // namespace
}  // namespace twn::core::protocol
