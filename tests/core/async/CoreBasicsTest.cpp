/*
 * Tests for the basic async tools under the fixture's manual clock: sleeps, OneShot, Signal,
 * AsyncMutex, withCleanup, uncancellable, withTimeout and TaskScope. Started tasks move only when
 * the test idles the loop or advances virtual time. Each test therefore sets up waits, moves the
 * clock by exact amounts, and checks which tasks finished and with what. Several tests end by
 * checking that the clock has no pending wait left behind.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/AsyncMutex.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/OneShot.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/async/WithTimeout.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;

class CoreBasics : public test::LoopTest {};

// Sleeps d on the given clock and then returns value, giving work of a known length.
asio::awaitable<int> sleepThen(Clock& clock, Duration d, int value) {
    co_await clock.sleepFor(d);
    co_return value;
}

TEST_F(CoreBasics, SleepsCompleteInDeadlineOrderAtTheirExactTimes) {
    std::vector<std::pair<int, Duration>> woke;
    auto sleeper = [&](Duration d, int id) -> asio::awaitable<void> {
        co_await clock.sleepFor(d);
        // Records each sleeper's id together with the virtual time at which it woke.
        woke.emplace_back(id, clock.now().sinceOrigin);
    };
    auto a = start(sleeper(30s, 1));
    auto b = start(sleeper(10s, 2));
    auto c = start(sleeper(10s, 3));
    auto d = start(sleeper(0s, 4));
    // Advancing 25s wakes the 0s sleeper and both 10s sleepers at their exact deadlines. The two
    // equal deadlines wake in start order.
    advance(25s);
    const std::vector<std::pair<int, Duration>> early{{4, 0s}, {2, 10s}, {3, 10s}};
    EXPECT_EQ(woke, early);
    EXPECT_EQ(clock.now().sinceOrigin, 25s);
    // Another 5s reaches 30s, the deadline of sleeper 1.
    advance(5s);
    ASSERT_EQ(woke.size(), 4u);
    EXPECT_EQ(woke[3], std::make_pair(1, Duration(30s)));
}

TEST_F(CoreBasics, DayLongWaitWithKeepAliveRunsInVirtualTime) {
    int pings = 0;
    auto pinger = [&]() -> asio::awaitable<void> {
        for (;;) {
            co_await clock.sleepFor(10s);
            ++pings;
        }
    };
    auto ping = start(pinger());
    auto day = start(sleepThen(clock, 24h, 7));
    // A day of virtual time passes without real waiting. The pinger fires every 10s, so 24 * 3600
    // / 10 = 8640 times.
    advance(24h);
    ASSERT_TRUE(day.done());
    EXPECT_EQ(pings, 24 * 360);
    ping.cancel();
    idle();
    EXPECT_TRUE(endedCancelled(ping));
    // Cancelling the pinger removed its pending sleep from the clock.
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(CoreBasics, CancelledSleepEndsAtOnceAndLeavesNoWait) {
    auto sleeping = start(sleepThen(clock, 1h, 1));
    idle();
    EXPECT_EQ(clock.pendingWaits(), 1u);
    sleeping.cancel();
    idle();
    EXPECT_TRUE(endedCancelled(sleeping));
    EXPECT_EQ(clock.pendingWaits(), 0u);
    // Time did not move: the cancel ended the sleep before its deadline.
    EXPECT_EQ(clock.now().sinceOrigin, 0s);
}

TEST_F(CoreBasics, OneShotWakesEveryWaiterAndKeepsItsValue) {
    OneShot<std::string> shot;
    auto first = start(shot.wait());
    auto second = start(shot.wait());
    idle();
    EXPECT_FALSE(first.done());
    // Only the first complete sets the value. The second returns false and leaves "yes" in place.
    EXPECT_TRUE(shot.complete("yes"));
    EXPECT_FALSE(shot.complete("no"));
    idle();
    // A wait started after completion gets the stored value.
    auto late = start(shot.wait());
    idle();
    for (auto* task : {&first, &second, &late}) {
        ASSERT_TRUE(task->done());
        EXPECT_EQ(task->result(), "yes");
    }
}

TEST_F(CoreBasics, SignalCompletedFromAnotherThreadWakesTheWaiter) {
    Signal signal;
    auto waiting = start(signal.wait());
    idle();
    // complete runs on another thread, which is joined before idling, so the loop sees the wake.
    std::thread([&] { signal.complete(); }).join();
    idle();
    EXPECT_TRUE(waiting.done());
    EXPECT_FALSE(waiting.failure());
}

TEST_F(CoreBasics, MutexServesWaitersInArrivalOrder) {
    AsyncMutex mutex;
    std::vector<int> order;
    auto user = [&](int id) -> asio::awaitable<void> {
        auto guard = co_await mutex.scopedLock();
        order.push_back(id);
        co_await clock.sleepFor(1s);
    };
    // The test takes the lock first, so all three users queue up behind it.
    ASSERT_TRUE(mutex.tryLock());
    auto a = start(user(1));
    auto b = start(user(2));
    auto c = start(user(3));
    idle();
    EXPECT_FALSE(mutex.tryLock());
    mutex.unlock();
    // Each user holds the lock for 1s of virtual time, and 10s is enough for all three to run in
    // arrival order. Each guard releases the lock when its user ends.
    advance(10s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST_F(CoreBasics, CleanupRunsToItsEndAfterACancel) {
    std::vector<std::string> events;
    auto cleanup = [&]() -> asio::awaitable<void> {
        events.push_back("cleanup started");
        co_await clock.sleepFor(5s);  // a wait that a cancelled task could not make on its own
        events.push_back("cleanup finished");
    };
    auto work = [&]() -> asio::awaitable<int> {
        co_await clock.sleepFor(1h);
        co_return 1;
    };
    auto task = start(withCleanup(work(), cleanup()));
    advance(1s);
    // The cancel starts the cleanup, but the task stays unfinished while the cleanup sleeps.
    task.cancel();
    idle();
    EXPECT_FALSE(task.done());
    EXPECT_EQ(events, std::vector<std::string>{"cleanup started"});
    task.cancel();  // a second cancel does not cut the cleanup short
    advance(5s);
    EXPECT_EQ(events, (std::vector<std::string>{"cleanup started", "cleanup finished"}));
    // Once the cleanup finishes, the task ends as cancelled rather than with a value.
    EXPECT_TRUE(endedCancelled(task));
}

TEST_F(CoreBasics, WithCleanupPassesOnTheFirstFailure) {
    struct Case {
        const char* name;
        bool workFails;
        bool cleanupFails;
        const char* expected;  // the text of the failure passed on, or "" for the value
    };
    const Case cases[] = {
        {"both succeed", false, false, ""},
        {"work fails", true, false, "work"},
        {"cleanup fails after success", false, true, "cleanup"},
        {"work failure wins over cleanup failure", true, true, "work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool cleaned = false;
        auto work = [](bool fails) -> asio::awaitable<int> {
            if (fails) throw std::runtime_error("work");
            co_return 5;
        };
        auto cleanup = [&cleaned](bool fails) -> asio::awaitable<void> {
            cleaned = true;
            if (fails) throw std::runtime_error("cleanup");
            co_return;
        };
        // The cleanup is expected to run in every case, whether or not the work failed.
        auto task = start(withCleanup(work(c.workFails), cleanup(c.cleanupFails)));
        idle();
        ASSERT_TRUE(task.done());
        EXPECT_TRUE(cleaned);
        std::string failure;
        try {
            if (task.failure()) std::rethrow_exception(task.failure());
            EXPECT_EQ(task.result(), 5);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        // When both fail, the text seen is the work's, so the work's failure is the one passed on.
        EXPECT_EQ(failure, c.expected);
    }
}

TEST_F(CoreBasics, UncancellableWorkRunsToItsEnd) {
    auto task = start(uncancellable(sleepThen(clock, 5s, 9)));
    advance(1s);
    // The cancel at 1s does not stop the 5s sleep, so at 4s the task is still running.
    task.cancel();
    advance(3s);
    EXPECT_FALSE(task.done());
    advance(1s);
    ASSERT_TRUE(task.done());
    // It ends at 5s with its own value, not with a cancellation.
    EXPECT_EQ(task.result(), 9);
}

TEST_F(CoreBasics, WithTimeoutGivesTheValueOrNone) {
    struct Case {
        const char* name;
        Duration work;
        Duration limit;
        std::optional<int> expected;
    };
    // With both at 0s, work that finishes without waiting wins the tie and gives 42.
    const Case cases[] = {
        {"work first", 3s, 5s, 42},
        {"limit first", 5s, 3s, std::nullopt},
        {"work ends without waiting", 0s, 0s, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = start(withTimeout(clock, c.limit, sleepThen(clock, c.work, 42)));
        advance(10s);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(task.result(), c.expected);
        // Whichever side lost, its sleep is no longer pending on the clock.
        EXPECT_EQ(clock.pendingWaits(), 0u);
    }
}

TEST_F(CoreBasics, ScopeRethrowsFirstFailureAndCancelsTheRest) {
    bool bodyCancelled = false;
    // The body launches a child that fails at 2s and a child that sleeps an hour, then sleeps an
    // hour itself.
    auto body = [&](TaskScope& scope) -> asio::awaitable<int> {
        auto failing = [&]() -> asio::awaitable<void> {
            co_await clock.sleepFor(2s);
            throw std::runtime_error("child failed");
        };
        auto slow = sleepThen(clock, 1h, 0);
        scope.launch(failing());
        scope.launch(std::move(slow));
        try {
            co_await clock.sleepFor(1h);
        } catch (...) {
            // The child's failure at 2s cancels the body's sleep; the body records that it was a
            // cancellation and rethrows.
            bodyCancelled = isCancellation(std::current_exception());
            throw;
        }
        co_return 1;
    };
    auto task = start(TaskScope::run(TaskScope::Kind::FailTogether, body));
    advance(3s);
    ASSERT_TRUE(task.done());
    EXPECT_TRUE(bodyCancelled);
    // The run rethrows the child's runtime_error rather than the cancellation. By 3s, neither the
    // body's sleep nor the slow child's remains.
    EXPECT_THROW(std::rethrow_exception(task.failure()), std::runtime_error);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace twn::core::async::testing
