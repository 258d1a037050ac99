// A failure thrown by blocking work on the offload pool reaches the waiting task on its own thread,
// whole and as its own type, however many pool threads throw at once. Under ThreadSanitizer this is
// the check that the pool keeps no hold on the exception once the task has it, and that a cancel of
// the waiting task, delivered on its own thread, touches nothing that the pool reads.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "core/async/Offload.hpp"
#include "core/async/TaskHandle.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::async::testing {
namespace {

using test::endedCancelled;
using test::TestLoop;

/// A failure with state of its own, so a torn hand-over would show in what arrives.
struct DiskFault : std::runtime_error {
    DiskFault(std::string what, int item) : std::runtime_error(std::move(what)), item(item) {}
    int item;
};

enum class Returns { Value, Nothing };

/// Offloads `rounds` pieces of work that all throw; gives how many failures arrived intact on the
/// thread that waits.
asio::awaitable<int> throwingRounds(asio::thread_pool& pool, Returns returns, int first, int rounds) {
    const auto waiter = std::this_thread::get_id();
    int intact = 0;
    for (int item = first; item < first + rounds; ++item) {
        const std::string message = "disk fault on item " + std::to_string(item);
        try {
            if (returns == Returns::Value) {
                auto blocking = [message, item]() -> std::string { throw DiskFault(message, item); };
                (void)co_await offload(pool, blocking);
            } else {
                auto blocking = [message, item] { throw DiskFault(message, item); };
                co_await offload(pool, blocking);
            }
        } catch (const DiskFault& fault) {
            if (std::this_thread::get_id() == waiter && fault.item == item && fault.what() == message) ++intact;
        }
    }
    co_return intact;
}

TEST(Offload, FailuresThrownOnThePoolArriveWholeOnTheWaitingThread) {
    constexpr int TASKS = 8;
    constexpr int ROUNDS = 40;
    for (const Returns returns : {Returns::Value, Returns::Nothing}) {
        SCOPED_TRACE(returns == Returns::Value ? "work with a result" : "work without one");
        TestLoop loop;
        asio::thread_pool pool(4);
        std::vector<TaskHandle<int>> tasks;
        for (int t = 0; t < TASKS; ++t) tasks.push_back(loop.start(throwingRounds(pool, returns, t * ROUNDS, ROUNDS)));
        for (const auto& task : tasks) loop.finishInRealTime(task);
        for (const auto& task : tasks) EXPECT_EQ(task.result(), ROUNDS);
        // The pool's side of a hand-over ends after the waiter has resumed: it must end before the loop goes.
        pool.join();
    }
}

asio::awaitable<std::string> valueAfterFailure(asio::thread_pool& pool) {
    auto failing = []() -> std::string { throw std::runtime_error("first"); };
    try {
        (void)co_await offload(pool, failing);
    } catch (const std::runtime_error&) {
        // the next piece of work on the same pool is unaffected
    }
    auto answering = [] { return std::string(100, 'x'); };
    co_return co_await offload(pool, answering);
}

TEST(Offload, WorkAfterAFailureStillGivesItsResult) {
    TestLoop loop;
    asio::thread_pool pool(1);
    EXPECT_EQ(loop.runInRealTime(valueAfterFailure(pool)), std::string(100, 'x'));
    pool.join();
}

/// Holds the pool's one thread until let go. The hold is released with a relaxed store: it orders
/// nothing, so ThreadSanitizer still sees any write the waiting side made that the pool reads
/// unordered.
class PoolHold {
public:
    explicit PoolHold(asio::thread_pool& pool) {
        asio::post(pool, [this] {
            holding_.store(true);
            while (!released_.load(std::memory_order_relaxed)) std::this_thread::yield();
        });
        while (!holding_.load()) std::this_thread::yield();
    }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;
    ~PoolHold() { release(); }
    void release() { released_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> holding_{false};
    std::atomic<bool> released_{false};
};

TEST(Offload, ACancelBeforeTheWorkStartsSkipsItAndOnceStartedWaitsForItsEnd) {
    enum class CancelWhen { Queued, Running };
    struct Case {
        std::string_view name;
        CancelWhen when;
        bool workRuns;
    };
    const Case cases[] = {
        {"cancelled while queued behind other work", CancelWhen::Queued, false},
        {"cancelled while the work runs", CancelWhen::Running, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLoop loop;
        asio::thread_pool pool(1);
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        std::atomic<bool> letFinish{false};
        auto blocking = [&] {
            started.store(true);
            while (!letFinish.load()) std::this_thread::yield();
            finished.store(true);
            return 7;
        };
        {
            PoolHold hold(pool);
            auto task = loop.start(offload(pool, blocking));
            loop.idle();
            if (c.when == CancelWhen::Running) {
                hold.release();
                while (!started.load()) std::this_thread::yield();
            }
            task.cancel();
            loop.idle();  // the cancel is delivered here, on the waiting task's thread
            hold.release();
            letFinish.store(true);
            loop.finishInRealTime(task);
            EXPECT_EQ(started.load(), c.workRuns);
            if (c.workRuns) {
                EXPECT_TRUE(finished.load());  // the task ended only after the work did
                EXPECT_EQ(task.result(), 7);
            } else {
                EXPECT_TRUE(endedCancelled(task));
            }
        }
        pool.join();
    }
}

}  // namespace
}  // namespace twn::core::async::testing
