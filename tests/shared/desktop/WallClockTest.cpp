/*
 * Checks that WallClock turns a system_clock time point into whole milliseconds since 1970, with
 * any sub-millisecond part dropped toward zero. It also checks that its current reading falls
 * between two system_clock readings taken just around it.
 */
#include "shared/desktop/WallClock.hpp"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

TEST(WallClockTest, MillisecondsSince1970TruncatedTowardZero) {
    struct Case {
        const char* name;
        Time time;
        std::int64_t expected;
    };
    // The last case is where truncating toward zero differs from flooring: -1500.999 ms gives
    // -1500, where flooring would give -1501.
    const Case cases[] = {
        {"the epoch", Time{}, 0},
        {"half a second after a whole second", Time{1'700'000'000s + 500ms}, 1'700'000'000'500},
        {"a fraction of a millisecond is dropped",
         Time{std::chrono::duration_cast<Time::duration>(1'700'000'000s + 999us)}, 1'700'000'000'000},
        {"before 1970", Time{std::chrono::duration_cast<Time::duration>(-1500ms - 999us)}, -1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WallClock::millisAt(c.time), c.expected);
    }
}

TEST(WallClockTest, NowIsTheRealTimeClock) {
    const std::int64_t before = WallClock::millisAt(std::chrono::system_clock::now());
    const std::int64_t now = WallClock::nowMillis();
    const std::int64_t after = WallClock::millisAt(std::chrono::system_clock::now());
    // Both bounds hold only if nowMillis reads system_clock between the two outer reads.
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace twn::shared::desktop
