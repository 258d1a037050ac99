/*
 * Tests the TXT record codec and Advertisement::of. Encoding must refuse a whole record when any
 * entry is bad, while decoding must read any byte string without throwing and keep only the
 * well-formed entries in their order.
 */
#include "core/discovery/TxtRecord.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/discovery/Advertisement.hpp"

namespace twn::core::discovery {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Repeats a multi-byte character to build names of known byte length.
std::string repeat(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

// Trace: 40 "é" take 80 bytes; 31 of them take 62, and a 32nd would make 64, over 63. With "€", 21
// × 3 = 63 fits exactly. With the emoji, 15 × 4 = 60 and 16 × 4 = 64.
TEST(Advertisement, InstanceNameIsCutTo63BytesOnWholeCharacters) {
    struct Case {
        const char* name;
        std::string deviceName;
        std::string expected;
    };
    const Case cases[] = {
        {"70 ASCII letters", std::string(70, 'a'), std::string(63, 'a')},
        {"63 ASCII letters stay whole", std::string(63, 'a'), std::string(63, 'a')},
        {"40 two-byte characters give 31", repeat("é", 40), repeat("é", 31)},
        {"21 three-byte characters stay whole", repeat("€", 21), repeat("€", 21)},
        {"22 three-byte characters give 21", repeat("€", 22), repeat("€", 21)},
        {"16 four-byte characters give 15", repeat("😀", 16), repeat("😀", 15)},
        {"empty", "", ""},
        {"ill-formed bytes count as U+FFFD",
         "a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    const auto id = *protocol::DeviceId::parse("0123456789abcdef0123456789abcdef");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Advertisement::of(c.deviceName, id, "linux", 1).instanceName, c.expected);
    }
}

TEST(Advertisement, AnnouncesVersionIdAndPlatformInThatOrder) {
    const auto id = *protocol::DeviceId::parse("0123456789abcdef0123456789abcdef");
    // Port 0 is accepted here; the advertiser's port check is not part of of().
    const Advertisement advertisement = Advertisement::of("Desk", id, "macos", 0);
    EXPECT_EQ(advertisement.serviceType, "_tarnwick3._tcp");
    EXPECT_EQ(advertisement.port, 0);
    EXPECT_EQ(advertisement.txt, (TxtPairs{{"v", "3"}, {"id", id.hex()}, {"p", "macos"}}));
    const std::vector<std::uint8_t> record = TxtRecord::encode(advertisement.txt);
    // Each entry is a length byte and then its text: "v=3" gives 1 + 3, "id=" plus 32 hex digits
    // gives 1 + 35, and "p=macos" gives 1 + 7, 48 in all. The length bytes sit at offsets 0, 4 and
    // 40.
    ASSERT_EQ(record.size(), 48u);
    EXPECT_EQ(record[0], 3);
    EXPECT_EQ(record[4], 35);
    EXPECT_EQ(record[40], 7);
    EXPECT_EQ(TxtRecord::decode(record), advertisement.txt);
}

TEST(TxtRecord, EncodeRefusesBadKeysAndLongEntriesWhole) {
    struct Case {
        const char* name;
        TxtPairs entries;
        // The error texts name the offending key, and a single bad entry makes the whole call
        // throw.
        const char* error;  // none: encodes
    };
    const Case cases[] = {
        {"empty key", {{"a", "1"}, {"", "x"}}, "not a TXT key: \"\""},
        {"key with =", {{"a=b", "x"}}, "not a TXT key: \"a=b\""},
        {"255 bytes", {{"k", std::string(253, 'x')}}, nullptr},
        {"256 bytes", {{"k", std::string(254, 'x')}}, "TXT entry \"k\" is too long"},
        {"value with =", {{"k", "a=b"}}, nullptr},
        {"no entries", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == nullptr) {
            // Entries that encode must come back unchanged, in the same order.
            EXPECT_EQ(TxtRecord::decode(TxtRecord::encode(c.entries)), c.entries);
            continue;
        }
        try {
            (void)TxtRecord::encode(c.entries);
            ADD_FAILURE() << "encoded";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(TxtRecord, DecodeReadsHostileRecordsWithoutFailing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> record;
        TxtPairs expected;
    };
    // Read from the cases: an entry without '=' has an empty value, empty keys and empty entries
    // are skipped, the value is split at the first '=', and a length that runs past the end drops
    // that entry and everything after it.
    const Case cases[] = {
        {"key and value", {3, 'a', '=', 'b'}, {{"a", "b"}}},
        {"key without =", {1, 'a'}, {{"a", ""}}},
        {"empty key", {2, '=', 'x'}, {}},
        {"empty entry", {0}, {}},
        {"truncated entry", {5, 'a', 'b'}, {}},
        {"value holding =", {5, 'a', '=', 'b', '=', 'c'}, {{"a", "b=c"}}},
        {"truncated rest", {3, 'a', '=', 'b', 9, 'x'}, {{"a", "b"}}},
        {"repeats and cases kept in order", {4, 'i', 'd', '=', '1', 4, 'I', 'D', '=', '2'}, {{"id", "1"}, {"ID", "2"}}},
        {"ill-formed UTF-8", {3, 'a', '=', 0xff}, {{"a", "\xEF\xBF\xBD"}}},
        {"empty record", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TxtRecord::decode(c.record), c.expected);
    }
    // A length byte of 255 followed by "k=" and 253 'v' bytes, 256 bytes in all: the longest entry
    // must decode whole.
    std::vector<std::uint8_t> longValue = {255, 'k', '='};
    longValue.resize(256, 'v');
    EXPECT_EQ(TxtRecord::decode(longValue), (TxtPairs{{"k", std::string(253, 'v')}}));
    EXPECT_EQ(TxtRecord::decode(bytes("")), TxtPairs{});
}

}  // namespace
}  // namespace twn::core::discovery
