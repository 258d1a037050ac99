/*
 * Tests for BoundedQueue, a fixed-capacity first-in-first-out queue that hands every item it
 * refuses or discards to a disposer given at construction. Each test drives coroutine pops on a
 * TestLoop and checks several behaviours. A push goes to a pop that is already waiting before
 * capacity is considered. Closing or destroying the queue passes its leftovers to the disposer and
 * ends waiting pops with nullopt. A cancelled pop takes nothing. When items are pushed from
 * several threads, each one is either popped or disposed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/async/BoundedQueue.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::async {
namespace {

using test::endedCancelled;
using test::TestLoop;

// A queue whose disposer records what it was handed.
struct Recorded {
    // Filled by the disposer lambda, so a test can check which items were refused or discarded,
    // and in what order.
    std::vector<int> disposed;
    BoundedQueue<int> queue;
    // The lambda captures this, so a Recorded must stay where it was built. Members are destroyed
    // in reverse order, so disposed still exists while the queue's destruction disposes its
    // leftovers.
    explicit Recorded(std::size_t capacity) : queue(capacity, [this](int&& item) { disposed.push_back(item); }) {}
};

TEST(BoundedQueueTest, KeepsOrderAndRefusesBeyondCapacityToTheDisposer) {
    TestLoop loop;
    // With capacity 2, pushes 1 and 2 fit. Push 3 is refused and handed to the disposer, so the
    // size stays 2.
    Recorded q(2);
    EXPECT_TRUE(q.queue.tryPush(1));
    EXPECT_TRUE(q.queue.tryPush(2));
    EXPECT_FALSE(q.queue.tryPush(3));
    EXPECT_EQ(q.disposed, std::vector<int>{3});
    EXPECT_EQ(q.queue.size(), 2u);
    // With an item queued, the awaitable pop completes at once with 1. tryPop then takes 2 and
    // gives nullopt once the queue is empty.
    EXPECT_EQ(loop.run(q.queue.pop()), 1);
    EXPECT_EQ(q.queue.tryPop(), 2);
    EXPECT_EQ(q.queue.tryPop(), std::nullopt);
}

TEST(BoundedQueueTest, PushGoesStraightToAWaitingPopEvenWithoutRoom) {
    TestLoop loop;
    // Capacity 0 stores nothing, so a push can succeed only by handing its item straight to a
    // pending pop.
    Recorded q(0);
    auto first = loop.start(q.queue.pop());
    auto second = loop.start(q.queue.pop());
    // Idling suspends both pops in their wait, so the pushes below find them registered.
    loop.idle();
    EXPECT_FALSE(first.done());
    // Waiting pops are served in the order they started: 7 goes to first and 8 to second.
    EXPECT_TRUE(q.queue.tryPush(7));
    EXPECT_TRUE(q.queue.tryPush(8));
    EXPECT_FALSE(q.queue.tryPush(9));  // nobody waits and there is no room
    loop.idle();
    EXPECT_EQ(first.result(), 7);
    EXPECT_EQ(second.result(), 8);
    EXPECT_EQ(q.disposed, std::vector<int>{9});
}

TEST(BoundedQueueTest, CloseDisposesOfWhatIsLeftAndEndsEveryPop) {
    // Each case ends the queue one way, closed or destroyed, from one state, items queued or a pop
    // waiting.
    struct Case {
        const char* name;
        int queued;           // items in the queue when it is closed
        bool popWaiting;      // a pop waits when it is closed
        bool destroyInstead;  // the queue is destroyed rather than closed
    };
    const Case cases[] = {
        {"closed with items", 2, false, false},
        {"closed while a pop waits", 0, true, false},
        {"destroyed with items", 2, false, true},
        {"destroyed while a pop waits", 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLoop loop;
        std::vector<int> disposed;
        // The queue is on the heap so the destroy cases can reset it mid-test. Capacity 4 holds
        // the two queued items.
        auto queue = std::make_unique<BoundedQueue<int>>(4, [&disposed](int&& item) { disposed.push_back(item); });
        for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(queue->tryPush(i));
        TaskHandle<std::optional<int>> waiting;
        if (c.popWaiting) waiting = loop.start(queue->pop());
        loop.idle();
        if (c.destroyInstead) {
            // Destruction alone must dispose of items 0 and 1, or end the waiting pop with
            // nullopt.
            queue.reset();
        } else {
            queue->close();
        }
        loop.idle();
        std::vector<int> expected;
        // Leftovers reach the disposer in queue order: 0 then 1 in the two-item cases, and nothing
        // otherwise.
        for (int i = 0; i < c.queued; ++i) expected.push_back(i);
        EXPECT_EQ(disposed, expected);
        if (c.popWaiting) {
            EXPECT_EQ(waiting.result(), std::nullopt);
        }
        // This runs only in the close cases. A closed queue sends every push to the disposer, and
        // both pop and tryPop give nullopt at once.
        if (queue) {
            EXPECT_FALSE(queue->tryPush(42));
            EXPECT_EQ(disposed.back(), 42);
            EXPECT_EQ(loop.run(queue->pop()), std::nullopt);
            EXPECT_EQ(queue->tryPop(), std::nullopt);
        }
    }
}

TEST(BoundedQueueTest, CancelledPopTakesNothing) {
    TestLoop loop;
    Recorded q(1);
    auto cancelled = loop.start(q.queue.pop());
    loop.idle();
    // The loop must idle after the cancel so that it is delivered and the pop ends before any item
    // exists.
    cancelled.cancel();
    loop.idle();
    EXPECT_TRUE(endedCancelled(cancelled));
    // With capacity 1 and no live waiter, 5 is stored rather than taken, so the cancelled pop is
    // no longer a taker.
    EXPECT_TRUE(q.queue.tryPush(5));
    EXPECT_EQ(q.queue.tryPop(), 5);
}

TEST(BoundedQueueTest, PushRacingACancelReachesExactlyOnePop) {
    TestLoop loop;
    Recorded q(1);
    auto first = loop.start(q.queue.pop());
    auto second = loop.start(q.queue.pop());
    loop.idle();
    first.cancel();
    EXPECT_TRUE(q.queue.tryPush(3));  // before the cancel is delivered: it wins or loses cleanly
    loop.idle();
    // Both outcomes are accepted. Either first got 3 and second still waits, or first ended
    // cancelled and 3 reached second.
    if (first.done() && !first.failure()) {
        EXPECT_EQ(first.result(), 3);
        EXPECT_FALSE(second.done());
    } else {
        EXPECT_TRUE(endedCancelled(first));
        EXPECT_EQ(second.result(), 3);
    }
    EXPECT_TRUE(q.disposed.empty());
}

TEST(BoundedQueueTest, MoveOnlyItemsArePoppedOrDisposedNeverLeaked) {
    TestLoop loop;
    int disposed = 0;
    // The disposer checks that every item it gets is non-null, so a moved-from pointer reaching it
    // fails the test.
    BoundedQueue<std::unique_ptr<int>> queue(1, [&disposed](std::unique_ptr<int>&& item) {
        EXPECT_TRUE(item);
        ++disposed;
    });
    EXPECT_TRUE(queue.tryPush(std::make_unique<int>(1)));
    // The single slot is full, so the pointer to 2 goes to the disposer, making the count 1.
    EXPECT_FALSE(queue.tryPush(std::make_unique<int>(2)));
    auto popped = loop.run(queue.pop());
    ASSERT_TRUE(popped && *popped);
    EXPECT_EQ(**popped, 1);
    EXPECT_TRUE(queue.tryPush(std::make_unique<int>(3)));
    // close disposes of the queued pointer to 3, making the count 2. Every allocation was thus
    // either popped or disposed.
    queue.close();
    EXPECT_EQ(disposed, 2);
}

TEST(BoundedQueueTest, ProducersAndACloseOnOtherThreadsAccountForEveryItem) {
    TestLoop loop;
    std::atomic<long> disposedSum{0};
    // Refused pushes run the disposer on producer threads, and close runs it on the closer thread,
    // hence the atomic sum.
    BoundedQueue<int> queue(8, [&disposedSum](int&& item) { disposedSum += item; });
    constexpr int PER_THREAD = 400;
    long poppedSum = 0;
    // The consumer keeps popping until pop gives nullopt, which comes once the queue is closed.
    auto consume = [&]() -> asio::awaitable<void> {
        while (auto item = co_await queue.pop()) poppedSum += *item;
    };
    auto consumer = loop.start(consume());
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&queue, t] {
            // Thread t pushes t*400+1 through t*400+400, so the three threads cover 1..1200 once.
            // Results are ignored because refused items are counted by the disposer.
            for (int i = 1; i <= PER_THREAD; ++i) (void)queue.tryPush(t * PER_THREAD + i);
        });
    }
    std::thread closer([&queue] {
        std::this_thread::yield();
        queue.close();
    });
    // Runs the loop so the consumer pops while the producers and the closer are active.
    for (int i = 0; i < 50; ++i) loop.idle();
    for (auto& p : producers) p.join();
    closer.join();
    loop.finish(consumer);
    // The sum of 1..1200 is 1200*1201/2 = 720600. Each value must land in exactly one of the two
    // sums.
    const long all = 3L * PER_THREAD * (3 * PER_THREAD + 1) / 2;
    EXPECT_EQ(poppedSum + disposedSum.load(), all);
}

}  // namespace
}  // namespace twn::core::async
