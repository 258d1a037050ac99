/*
 * Tests AsyncMutex on the loop fixture. The fixture owns one mutex and a log of holders. holdFor
 * logs its name as soon as it gets the lock and then keeps the lock for a given time. The cases
 * cover cancelling queued waiters around an unlock, tryLock not jumping the queue, the guard
 * releasing when its holder throws, and mutual exclusion across threads with separate io_contexts.
 * Each case ends with tryLock and unlock to show the lock is free again.
 */
#include <string>
#include <vector>

#include "core/async/AsyncMutex.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;

class AsyncMutexTest : public test::LoopTest {
protected:
    AsyncMutex mutex;
    std::vector<std::string> holders;

    // The name is logged before the sleep, so a waiter that gets the lock is logged even if its
    // sleep is then cancelled.
    asio::awaitable<void> holdFor(std::string name, Duration d) {
        auto guard = co_await mutex.scopedLock();
        holders.push_back(name);
        co_await clock.sleepFor(d);
    }
};

TEST_F(AsyncMutexTest, CancelledWaitersNeverHoldOrLeakTheLock) {
    enum class Order { CancelWhileQueued, CancelThenUnlockInOneTurn, UnlockThenCancelInOneTurn };
    struct Case {
        const char* name;
        Order order;
        std::vector<std::string> expectedHolders;
    };
    const Case cases[] = {
        // Cancelled while queued: skipped; the lock goes to the next in line.
        {"cancel while queued", Order::CancelWhileQueued, {"third"}},
        // The unlock claims the grant before the posted cancel runs: the waiter holds the lock,
        // its next wait throws, and its guard passes the lock on.
        {"cancel and grant in one turn", Order::CancelThenUnlockInOneTurn, {"second", "third"}},
        {"grant and cancel in one turn", Order::UnlockThenCancelInOneTurn, {"second", "third"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        holders.clear();
        // The test itself holds the lock first, so second and third must queue behind it.
        ASSERT_TRUE(mutex.tryLock());
        auto second = start(holdFor("second", 10s));
        auto third = start(holdFor("third", 10s));
        // Lets both coroutines reach the wait queue, second ahead of third, before the case acts.
        idle();
        switch (c.order) {
            case Order::CancelWhileQueued:
                second.cancel();
                // This idle lets the cancellation take effect before the unlock.
                idle();
                mutex.unlock();
                break;
            case Order::CancelThenUnlockInOneTurn:
                second.cancel();
                mutex.unlock();
                break;
            case Order::UnlockThenCancelInOneTurn:
                mutex.unlock();
                second.cancel();
                break;
        }
        // One minute covers third's 10 s hold, and second's too when it was granted the lock.
        advance(1min);
        EXPECT_EQ(holders, c.expectedHolders);
        // Second ends cancelled in every order, even in the cases where it held the lock first.
        EXPECT_TRUE(endedCancelled(second));
        EXPECT_TRUE(third.done());
        EXPECT_TRUE(mutex.tryLock()) << "the lock leaked";
        // Releasing here leaves the mutex free for the next case's tryLock.
        mutex.unlock();
    }
}

TEST_F(AsyncMutexTest, TryLockRespectsTheQueue) {
    ASSERT_TRUE(mutex.tryLock());
    auto waiter = start(holdFor("waiter", 1s));
    idle();
    mutex.unlock();  // handed to the waiter, not freed
    // The lock now belongs to the waiter, so tryLock must fail even though it is not free for
    // others.
    EXPECT_FALSE(mutex.tryLock());
    advance(1s);
    // After the waiter's 1 s hold, its guard gives the lock back.
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST_F(AsyncMutexTest, GuardReleasesWhenTheHolderFails) {
    auto failing = [this]() -> asio::awaitable<void> {
        auto guard = co_await mutex.scopedLock();
        throw std::runtime_error("write failed");
    };
    auto task = start(failing());
    idle();
    EXPECT_TRUE(task.done());
    // The exception ended the coroutine, and unwinding the guard must have released the lock.
    EXPECT_FALSE(mutex.isLocked());
}

// Four threads each run their own io_context with one worker doing 200 locked rounds. The counters
// are plain ints guarded only by the mutex. A total of 800 shows no lost increments, and a maximum
// of 1 shows no two holders ever overlapped.
TEST_F(AsyncMutexTest, LockingFromManyThreadsExcludesEachOther) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    int inside = 0;
    int maxInside = 0;
    long total = 0;
    auto worker = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < ROUNDS; ++i) {
            auto guard = co_await mutex.scopedLock();
            maxInside = std::max(maxInside, ++inside);
            ++total;
            --inside;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        contexts.push_back(std::make_unique<asio::io_context>());
        auto task = spawn(contexts.back()->get_executor(), worker());
        threads.emplace_back([ctx = contexts.back().get()] { ctx->run(); });
    }
    // All threads are joined before the unsynchronised counters are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, THREADS * ROUNDS);
    EXPECT_EQ(maxInside, 1);
}

}  // namespace
}  // namespace twn::core::async::testing
