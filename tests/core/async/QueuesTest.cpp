/*
 * Tests three queues run on the test loop: UnboundedQueue keeps every push in order and passes
 * over receivers that were cancelled, Latest keeps only the newest value, and EventBuffer merges
 * pushes that share a key and ends its receiver with a failure once the waiting events are out.
 * Each test starts coroutines with start(), lets them run with idle() and checks what arrived. The
 * last test pushes from plain threads and checks that the sum of all items arrives.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/EventBuffer.hpp"
#include "core/async/Latest.hpp"
#include "core/async/UnboundedQueue.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;

class QueuesTest : public test::LoopTest {};

TEST_F(QueuesTest, UnboundedQueueKeepsEveryItemInOrder) {
    UnboundedQueue<int> queue;
    std::vector<int> received;
    auto consume = [&]() -> asio::awaitable<void> {
        for (;;) received.push_back(co_await queue.receive());
    };
    // These three items are pushed before any receiver exists, so the queue holds them and the
    // consumer gets them first once it starts.
    for (int i = 0; i < 3; ++i) queue.push(i);
    auto consumer = start(consume());
    idle();
    for (int i = 3; i < 6; ++i) queue.push(i);
    idle();
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    consumer.cancel();
    idle();
    // The consumer was cancelled and idle() delivered the cancel, so nothing takes this item and
    // it stays in the queue for tryReceive.
    queue.push(6);  // a cancelled receiver takes nothing
    EXPECT_EQ(queue.tryReceive(), 6);
}

TEST_F(QueuesTest, CancelledReceiverIsSkippedForTheNextOne) {
    UnboundedQueue<std::string> queue;
    auto first = start(queue.receive());
    auto second = start(queue.receive());
    idle();
    first.cancel();
    // The cancel is only posted, so when idle() runs, either the first receiver has already taken
    // the item or the cancel ends it empty-handed and the item passes to the second. The test
    // accepts either outcome, but exactly one receiver may get the item.
    queue.push("only");  // pushed before the cancel is delivered: the cancel must win or lose cleanly
    idle();
    // A cancelled receive also counts as done, so only a done receive with no failure means the
    // first receiver got the item.
    const bool firstGotIt = first.done() && !first.failure();
    if (firstGotIt) {
        EXPECT_EQ(first.result(), "only");
        EXPECT_FALSE(second.done());
    } else {
        ASSERT_TRUE(second.done());
        EXPECT_EQ(second.result(), "only");
    }
}

TEST_F(QueuesTest, LatestKeepsOnlyTheNewestValue) {
    Latest<std::string> wishes;
    wishes.set("receive");
    wishes.set("stop");
    // Three sets come before any receiver, and each one replaces the last, so only this value is
    // left to take.
    wishes.set("receive as Kitchen");
    auto taken = start(wishes.receive());
    idle();
    EXPECT_EQ(taken.result(), "receive as Kitchen");
    // Taking the value empties Latest, so the next receive waits until a new set().
    EXPECT_FALSE(wishes.tryReceive());
    auto waiting = start(wishes.receive());
    idle();
    EXPECT_FALSE(waiting.done());
    wishes.set("later");
    idle();
    EXPECT_EQ(waiting.result(), "later");
}

TEST_F(QueuesTest, EventBufferCoalescesByKeyInPlace) {
    // The capacity is 3 distinct keys. The second push of "a" replaces the value in a's slot: size
    // stays 3 after four pushes, and a is still delivered first, with "a lost".
    EventBuffer<std::string, std::string> buffer(3);
    EXPECT_TRUE(buffer.push("a", "a resolved"));
    EXPECT_TRUE(buffer.push("b", "b resolved"));
    EXPECT_TRUE(buffer.push("a", "a lost"));
    EXPECT_TRUE(buffer.push("c", "c resolved"));
    EXPECT_EQ(buffer.size(), 3u);
    std::vector<std::string> received;
    auto consume = [&]() -> asio::awaitable<void> {
        while (auto event = co_await buffer.receive()) received.push_back(*event);
    };
    auto consumer = start(consume());
    idle();
    EXPECT_EQ(received, (std::vector<std::string>{"a lost", "b resolved", "c resolved"}));
    // A close with no error makes receive give an empty optional, which ends the while loop
    // normally.
    buffer.close();
    idle();
    EXPECT_TRUE(consumer.done());
    EXPECT_FALSE(consumer.failure());
}

TEST_F(QueuesTest, EventBufferEndsWithItsFailureAfterTheWaitingEvents) {
    struct Case {
        const char* name;
        int events;  // distinct keys pushed into a buffer of 2
        bool failWithError;
        int expectedReceived;
        bool expectOverflow;
        bool expectError;
    };
    // The buffer holds 2 keys, so a third distinct key overflows. The receiver still gets the 2
    // waiting events and then ends with EventBufferOverflow. When a close with an error follows an
    // overflow, the overflow is kept as the failure.
    const Case cases[] = {
        {"closed with a failure", 2, true, 2, false, true},
        {"overflow instead of a silent drop", 3, false, 2, true, false},
        {"overflow is the first failure", 3, true, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventBuffer<int, int> buffer(2);
        for (int i = 0; i < c.events; ++i) buffer.push(i, i);
        if (c.failWithError) buffer.close(std::make_exception_ptr(std::runtime_error("browsing stopped")));
        int received = 0;
        auto consume = [&]() -> asio::awaitable<void> {
            while (co_await buffer.receive()) ++received;
        };
        auto consumer = start(consume());
        idle();
        ASSERT_TRUE(consumer.done());
        EXPECT_EQ(received, c.expectedReceived);
        bool overflow = false;
        bool error = false;
        try {
            std::rethrow_exception(consumer.failure());
        } catch (const EventBufferOverflow&) {
            overflow = true;
        } catch (const std::runtime_error&) {
            error = true;
        }
        EXPECT_EQ(overflow, c.expectOverflow);
        EXPECT_EQ(error, c.expectError);
        // Once the buffer is closed or has overflowed, push refuses and returns false.
        EXPECT_FALSE(buffer.push(99, 99));
    }
}

TEST_F(QueuesTest, ProducersOnOtherThreadsLoseNothing) {
    UnboundedQueue<int> queue;
    constexpr int PER_THREAD = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&queue, t] {
            for (int i = 0; i < PER_THREAD; ++i) queue.push(t * PER_THREAD + i);
        });
    }
    long sum = 0;
    auto consume = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3 * PER_THREAD; ++i) sum += co_await queue.receive();
    };
    auto consumer = start(consume());
    // All producers are joined before idle(), so every one of the 1500 items is queued by the time
    // the consumer drains.
    for (auto& p : producers) p.join();
    idle();
    ASSERT_TRUE(consumer.done());
    // The items are 0 to 1499 with none repeated, so the sum is 1500 * 1499 / 2 = 1124250.
    EXPECT_EQ(sum, 3L * PER_THREAD * (3 * PER_THREAD - 1) / 2);
}

}  // namespace
}  // namespace twn::core::async::testing
