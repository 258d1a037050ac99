/*
 * Tests TestLoop: run drives a task through virtual time to its result, a running task's result is
 * misuse, and a default handle cancels without effect.
 */
#include <gtest/gtest.h>

#include "core/async/Cancellation.hpp"
#include "support/TestLoop.hpp"

namespace twn::test {
namespace {

asio::awaitable<int> sleepThenAnswer(core::async::Clock& clock) {
    co_await clock.sleepFor(10s);
    co_return 42;
}

TEST(TestLoopTest, RunFinishesATaskWaitingOnVirtualTime) {
    TestLoop loop;
    // run moves the clock through the 10 s sleep, so it ends exactly 10 s past the origin.
    EXPECT_EQ(loop.run(sleepThenAnswer(loop.clock)), 42);
    EXPECT_EQ(loop.clock.now().sinceOrigin, 10s);
}

TEST(TestLoopTest, ResultOfARunningTaskIsMisuseAndADefaultHandleCancelsSafely) {
    TestLoop loop;
    auto task = loop.start(sleepThenAnswer(loop.clock));
    loop.idle();
    EXPECT_THROW((void)task.result(), std::logic_error);
    task.cancel();
    loop.idle();
    EXPECT_TRUE(endedCancelled(task));
    // A handle bound to no task; cancelling it must not throw.
    core::async::TaskHandle<void> none;
    none.cancel();
}

}  // namespace
}  // namespace twn::test
