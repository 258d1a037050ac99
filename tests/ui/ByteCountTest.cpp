/*
 * Pins ByteCount::text to decimal units of 1000 shown with three significant figures. Values below
 * 10 of a unit get one decimal, values from 10 up get none, and a value that rounds to 1000
 * carries into the next unit. Negative counts throw std::invalid_argument.
 */
#include "ui/texts/ByteCount.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace twn::ui {
namespace {

TEST(ByteCountTest, EachBoundaryOfUnitsDecimalsAndRoundingCarries) {
    struct Case {
        std::int64_t bytes;
        std::string_view expected;
    };
    // Worked: 9950 is 9.95 kB, which rounds to 10.0 and so drops its decimal to "10 kB". 999500
    // rounds to 1000 kB and carries to "1 MB". 99499 is 99.499, which rounds to one decimal as
    // "99.5 kB".
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {1049, "1 kB"},
        {1050, "1.1 kB"},
        {1500, "1.5 kB"},
        {9949, "9.9 kB"},
        {9950, "10 kB"},
        {10049, "10 kB"},
        {10050, "10.1 kB"},
        {99499, "99.5 kB"},
        {99500, "99.5 kB"},
        {99949, "99.9 kB"},
        {99950, "100 kB"},
        {100499, "100 kB"},
        {100500, "101 kB"},
        {999499, "999 kB"},
        {999500, "1 MB"},
        {999999, "1 MB"},
        {1000000, "1 MB"},
        {1049999, "1 MB"},
        {1050000, "1.1 MB"},
        {7000000, "7 MB"},
        {12345678, "12.3 MB"},
        {123456789, "123 MB"},
        {999499999, "999 MB"},
        {999500000, "1 GB"},
        {1000000000000, "1 TB"},
        {999500000000000, "1 PB"},
        {1000000000000000, "1 PB"},
        {999499999999999999, "999 PB"},
        {999500000000000000, "1 EB"},
        {9149999999999999999, "9.1 EB"},
        {9150000000000000000, "9.2 EB"},
        {std::numeric_limits<std::int64_t>::max(), "9.2 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ByteCount::text(c.bytes).toStdString(), c.expected);
    }
}

TEST(ByteCountTest, NegativeCountsAreRefused) {
    // The int64 minimum has no positive counterpart, so it is checked beside -1.
    for (const std::int64_t bytes : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW((void)ByteCount::text(bytes), std::invalid_argument);
    }
}

}  // namespace
}  // namespace twn::ui
