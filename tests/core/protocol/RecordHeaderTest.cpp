/*
 * Tests RecordHeader, a type-code byte followed by a three-byte big-endian ciphertext length. The
 * tests cover encoding, the constructor's length range, and decode's per-type length windows, some
 * of which depend on the reader's max record size. They also check the type-code mapping and the
 * text form. PrintTo lets gtest show headers in failure messages.
 */
#include "core/protocol/RecordHeader.hpp"

#include "core/protocol/ProtocolLimits.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::core::protocol {

// Like the Preamble printer, this must be in RecordHeader's namespace for gtest's lookup to find
// it.
void PrintTo(const RecordHeader& header, std::ostream* out) {
    *out << toString(header);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The int32 extremes are used as reader limits and constructor lengths to show that no bound wraps
// around.
constexpr std::int32_t INT32_MAX_VALUE = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_MIN_VALUE = std::numeric_limits<std::int32_t>::min();

// This builds raw header bytes without the RecordHeader constructor, so decode can be fed type
// codes and lengths it must reject. Only the low 24 bits of the length are kept. For example,
// 262160 = 0x040010 gives 0x04, 0x00, 0x10.
Bytes headerBytes(std::uint8_t typeCode, std::uint32_t length) {
    return {typeCode, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

TEST(RecordHeader, EncodeWritesTypeCodeAndBigEndianLength) {
    struct Case {
        RecordHeader header;
        Bytes expected;
    };
    // 65552 = 0x010010, so Data encodes as 02 01 00 10. The maximum length fills all three bytes
    // with ff.
    const Case cases[] = {
        {{RecordType::Data, 65552}, {0x02, 0x01, 0x00, 0x10}},
        {{RecordType::Control, 18}, {0x01, 0x00, 0x00, 0x12}},
        {{RecordType::Ping, 16}, {0x03, 0x00, 0x00, 0x10}},
        {{RecordType::Control, RecordHeader::MAX_CIPHERTEXT_LENGTH}, {0x01, 0xff, 0xff, 0xff}},
        {{RecordType::Data, 0}, {0x02, 0x00, 0x00, 0x00}},
        {{RecordType::Data, 0x123456}, {0x02, 0x12, 0x34, 0x56}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.header));
        const auto bytes = c.header.encode();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.expected);
    }
}

TEST(RecordHeader, MakingOneWithALengthOutsideThreeBytesThrows) {
    // 16777216 (2^24) is the first length that three bytes cannot hold. The check after the loop
    // shows 16777215 still fits.
    for (std::int32_t length : {-1, 16777216, INT32_MAX_VALUE, INT32_MIN_VALUE}) {
        SCOPED_TRACE(length);
        try {
            (void)RecordHeader(RecordType::Data, length);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "length does not fit in 3 bytes");
        }
    }
    EXPECT_EQ(RecordHeader(RecordType::Data, 16777215).ciphertextLength(), 16777215);
}

TEST(RecordHeader, DecodeAcceptsEachTypeOnlyInsideItsLengthWindow) {
    // From these cases: Control is accepted for 18..262160 whatever the reader's limit. Data is
    // accepted from 17 up to readerMaxRecord + 16; for example, a reader limit of 16384 gives
    // 16400, and 0xffffff - 16 admits 0xffffff. A reader limit of 0 or below admits no data. Ping
    // is accepted only at exactly 16.
    constexpr std::int32_t standard = ProtocolLimits::DEFAULT_MAX_RECORD;
    struct Case {
        std::string_view name;
        Bytes bytes;
        std::int32_t readerMaxRecord;
        std::optional<RecordHeader> expected;
    };
    const Case cases[] = {
        {"control below window", headerBytes(1, 17), standard, std::nullopt},
        {"control at lower bound", headerBytes(1, 18), standard, RecordHeader{RecordType::Control, 18}},
        {"control at upper bound", headerBytes(1, 262160), standard, RecordHeader{RecordType::Control, 262160}},
        {"control above window", headerBytes(1, 262161), standard, std::nullopt},
        {"control window ignores a small reader", headerBytes(1, 262160), 16384,
         RecordHeader{RecordType::Control, 262160}},
        {"control window ignores a large reader", headerBytes(1, 262161), ProtocolLimits::MAX_MAX_RECORD, std::nullopt},
        {"control at the largest length", headerBytes(1, 0xffffff), standard, std::nullopt},

        {"data below window", headerBytes(2, 16), standard, std::nullopt},
        {"data at lower bound", headerBytes(2, 17), standard, RecordHeader{RecordType::Data, 17}},
        {"data at upper bound", headerBytes(2, 262160), standard, RecordHeader{RecordType::Data, 262160}},
        {"data above window", headerBytes(2, 262161), standard, std::nullopt},
        {"data at small reader's bound", headerBytes(2, 16400), 16384, RecordHeader{RecordType::Data, 16400}},
        {"data above small reader's bound", headerBytes(2, 16401), 16384, std::nullopt},
        {"data at largest reader's bound", headerBytes(2, 1048592), ProtocolLimits::MAX_MAX_RECORD,
         RecordHeader{RecordType::Data, 1048592}},
        {"data above largest reader's bound", headerBytes(2, 1048593), ProtocolLimits::MAX_MAX_RECORD, std::nullopt},
        {"data reader bound meets three bytes", headerBytes(2, 0xffffff), 0xffffff - 16,
         RecordHeader{RecordType::Data, 0xffffff}},
        {"data reader bound one short of three bytes", headerBytes(2, 0xffffff), 0xffffff - 17, std::nullopt},
        {"data with reader at int32 max does not wrap", headerBytes(2, 0xffffff), INT32_MAX_VALUE,
         RecordHeader{RecordType::Data, 0xffffff}},
        {"data with reader at int32 max keeps lower bound", headerBytes(2, 16), INT32_MAX_VALUE, std::nullopt},
        {"data with reader accepting nothing", headerBytes(2, 17), 0, std::nullopt},
        {"data with negative reader", headerBytes(2, 17), -1, std::nullopt},
        {"data with reader at int32 min", headerBytes(2, 17), INT32_MIN_VALUE, std::nullopt},

        {"ping empty ciphertext", headerBytes(3, 0), standard, std::nullopt},
        {"ping below tag", headerBytes(3, 15), standard, std::nullopt},
        {"ping with tag only", headerBytes(3, 16), standard, RecordHeader{RecordType::Ping, 16}},
        {"ping with a payload", headerBytes(3, 17), standard, std::nullopt},

        {"type code 0", headerBytes(0, 16), standard, std::nullopt},
        {"type code 4", headerBytes(4, 16), standard, std::nullopt},
        {"type code 255", headerBytes(255, 18), standard, std::nullopt},
        {"three bytes", {3, 0, 0}, standard, std::nullopt},
        {"five bytes", {3, 0, 0, 16, 0}, standard, std::nullopt},
        {"empty", {}, standard, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordHeader::decode(c.bytes, c.readerMaxRecord), c.expected);
    }
}

// Decoding uses the largest reader limit, so Data 1048592 sits exactly on that reader's upper
// bound.
TEST(RecordHeader, EveryHeaderInsideItsWindowRoundTrips) {
    const RecordHeader headers[] = {
        {RecordType::Control, 18}, {RecordType::Control, 65536}, {RecordType::Control, 262160}, {RecordType::Data, 17},
        {RecordType::Data, 256},   {RecordType::Data, 1048592},  {RecordType::Ping, 16},
    };
    for (const auto& header : headers) {
        SCOPED_TRACE(toString(header));
        EXPECT_EQ(RecordHeader::decode(header.encode(), ProtocolLimits::MAX_MAX_RECORD), header);
    }
}

TEST(RecordType, CodesFollowTheWireAndMapBack) {
    EXPECT_EQ(code(RecordType::Control), 1);
    EXPECT_EQ(code(RecordType::Data), 2);
    EXPECT_EQ(code(RecordType::Ping), 3);
    for (auto type : {RecordType::Control, RecordType::Data, RecordType::Ping}) {
        EXPECT_EQ(recordTypeOfCode(code(type)), type);
    }
    // Codes outside 1..3, including negative ones, map to no type.
    for (std::int32_t unknown : {0, 4, 255, -1}) {
        EXPECT_EQ(recordTypeOfCode(unknown), std::nullopt);
    }
}

// The text form names the enum value and the decimal length, and the tests above use it as their
// trace label.
TEST(RecordHeader, TextFormNamesTypeAndLength) {
    EXPECT_EQ(toString(RecordHeader(RecordType::Data, 65552)), "RecordHeader(type=Data, ciphertextLength=65552)");
}

}  // namespace
}  // namespace twn::core::protocol
