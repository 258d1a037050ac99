/*
 * Tests for CoreLoop with real threads and a real clock. offload runs blocking work on the loop's
 * offload pool, resumes on the core thread and passes failures on. submit returns a future for an
 * awaitable run on the loop, and destroying the loop disposes of tasks still waiting. A last test
 * checks which errors count as cancellation.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>
#include <thread>

#include <asio/error.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/CoreLoop.hpp"
#include "core/async/Offload.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/async/Uncancellable.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;

asio::awaitable<bool> offloadRunsOffTheCoreAndResumesOnIt(CoreLoop& loop) {
    const auto core = std::this_thread::get_id();
    // True only when the blocking function runs on a thread other than the core thread that
    // recorded core.
    auto blocking = [core] { return std::this_thread::get_id() != core; };
    const bool elsewhere = co_await offload(loop.offloadPool(), blocking);
    const bool both = elsewhere && loop.isCoreThread();
    co_return both;
}

TEST(CoreLoop, OffloadRunsOnThePoolAndResumesOnTheCore) {
    CoreLoop loop;
    // submit runs the coroutine on the loop, and get() blocks the test thread until the result is
    // ready.
    EXPECT_TRUE(loop.submit(offloadRunsOffTheCoreAndResumesOnIt(loop)).get());
}

asio::awaitable<void> offloadFailure(CoreLoop& loop) {
    auto blocking = []() -> int { throw std::runtime_error("disk"); };
    co_await offload(loop.offloadPool(), blocking);
}

TEST(CoreLoop, OffloadPassesTheFailureOn) {
    CoreLoop loop;
    auto result = loop.submit(offloadFailure(loop));
    EXPECT_THROW(result.get(), std::runtime_error);
}

TEST(CoreLoop, RealClockSleepsAndStopsWithWaitingTasks) {
    auto loop = std::make_unique<CoreLoop>();
    SteadyClock clock;
    const auto begin = clock.now();
    loop->submit(clock.sleepFor(20ms)).get();
    EXPECT_GE(clock.elapsedSince(begin), 20ms);
    auto stuck = loop->submit(forever());  // destroyed, not leaked, when the loop ends
    loop.reset();
    // With the loop gone, the stuck task's future throws future_error instead of blocking forever.
    EXPECT_THROW(stuck.get(), std::future_error);
}

TEST(Cancellation, OnlyOperationAbortedCountsAsCancellation) {
    EXPECT_TRUE(isCancellation(makeCancellation()));
    EXPECT_FALSE(isCancellation(nullptr));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(std::runtime_error("x"))));
    // An eof error is also a system_error, but it does not count as a cancellation.
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(std::system_error(asio::error::eof))));
    EXPECT_THROW(rethrowIfCancellation(makeCancellation()), std::system_error);
    EXPECT_NO_THROW(rethrowIfCancellation(std::make_exception_ptr(std::runtime_error("x"))));
}

}  // namespace
}  // namespace twn::core::async::testing
