/*
 * Tests allOf, which runs a list of awaitables together and collects their int results. The
 * helpers wait on the fixture's clock and then return a value, throw, or block until cancelled.
 * One test checks that results keep the input order and that the elapsed time is the longest wait.
 * The other checks that a failure cancels the piece still running and is rethrown.
 */
#include "core/async/AllOf.hpp"
#include "core/async/Signal.hpp"
#include "support/LoopTest.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace twn::core::async {
namespace {

using namespace std::chrono_literals;

class AllOfTest : public test::LoopTest {};

asio::awaitable<int> after(Clock& clock, Duration wait, int value) {
    co_await clock.sleepFor(wait);
    co_return value;
}

asio::awaitable<int> failing(Clock& clock, Duration wait) {
    co_await clock.sleepFor(wait);
    throw std::runtime_error("no such file");
}

// Waits on a Signal that nothing ever sets, so it can only end by cancellation. It records that
// cancellation in the flag and then rethrows.
asio::awaitable<int> never(bool& cancelled) {
    const Signal forever;
    try {
        co_await forever.wait();
    } catch (...) {
        cancelled = true;
        throw;
    }
    co_return 0;
}

TEST_F(AllOfTest, RunsEveryPieceAtOnceAndGivesTheResultsInTheirOrder) {
    std::vector<asio::awaitable<int>> works;
    works.push_back(after(clock, 30ms, 1));
    works.push_back(after(clock, 10ms, 2));
    works.push_back(after(clock, 20ms, 3));
    const auto started = clock.now();
    // The pieces finish in the order 2, 3, 1, yet the results come back in list order.
    EXPECT_EQ(run(allOf(std::move(works))), (std::vector<int>{1, 2, 3}));
    // One after another they would have taken 60 ms.
    EXPECT_EQ(clock.now() - started, 30ms);
}

TEST_F(AllOfTest, TheFirstFailureCancelsTheRestAndIsThrown) {
    bool cancelled = false;
    std::vector<asio::awaitable<int>> works;
    works.push_back(never(cancelled));
    works.push_back(failing(clock, 10ms));
    EXPECT_THROW((void)run(allOf(std::move(works))), std::runtime_error);
    // The flag shows that the blocked piece was actually cancelled rather than left waiting.
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace twn::core::async
