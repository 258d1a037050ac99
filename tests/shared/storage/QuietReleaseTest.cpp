#include "shared/storage/QuietRelease.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace twn::shared::storage::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Waits in real time, up to a generous limit, for `count` to reach `wanted`.
bool releaseCountReaches(const std::atomic<int>& count, int wanted) {
    const auto limit = Clock::now() + 10s;
    while (count.load() < wanted && Clock::now() < limit) std::this_thread::sleep_for(5ms);
    return count.load() >= wanted;
}

TEST(QuietRelease, ReleasesOnceAfterARunOfTouchesHasBeenQuiet) {
    std::atomic<int> released{0};
    const auto quiet = 400ms;
    QuietRelease release(quiet, [&released] { ++released; });
    // A run of touches closer together than `quiet` keeps moving the release on.
    // Read before each touch, so the release is due no earlier than this time plus `quiet`
    // however long the sleeps really took.
    auto lastTouch = Clock::now();
    for (int i = 0; i < 8; ++i) {
        lastTouch = Clock::now();
        release.touched();
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(released.load(), 0);
    ASSERT_TRUE(releaseCountReaches(released, 1));
    EXPECT_GE(Clock::now() - lastTouch, quiet);
    // Nothing more until the next touch.
    std::this_thread::sleep_for(2 * quiet);
    EXPECT_EQ(released.load(), 1);
    release.touched();
    ASSERT_TRUE(releaseCountReaches(released, 2));
    std::this_thread::sleep_for(2 * quiet);
    EXPECT_EQ(released.load(), 2);
}

TEST(QuietRelease, HooksRunBeforeEachReleaseWhileTheyLive) {
    std::atomic<int> released{0};
    std::atomic<int> droppedFirst{0};
    std::atomic<int> hookRuns{0};
    QuietRelease release(50ms, [&] { ++released; });
    auto hook = std::make_optional(release.beforeRelease([&] {
        ++hookRuns;
        if (released.load() == hookRuns.load() - 1) ++droppedFirst;
    }));
    release.touched();
    ASSERT_TRUE(releaseCountReaches(released, 1));
    EXPECT_EQ(hookRuns.load(), 1);
    EXPECT_EQ(droppedFirst.load(), 1);
    hook.reset();
    release.touched();
    ASSERT_TRUE(releaseCountReaches(released, 2));
    EXPECT_EQ(hookRuns.load(), 1);
}

TEST(QuietRelease, EndsPromptlyWithAReleaseWaitingOrNoThreadAtAll) {
    std::atomic<int> released{0};
    const auto started = Clock::now();
    {
        QuietRelease waiting(std::chrono::hours(1), [&released] { ++released; });
        waiting.touched();
        const QuietRelease untouched(std::chrono::hours(1), [&released] { ++released; });
    }
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(released.load(), 0);
}

}  // namespace
}  // namespace twn::shared::storage::testing
