/*
 * Tests SharedStream, which runs one upstream stream from a factory for all its subscribers inside
 * an owning TaskScope. The fixture's factory counts each run and returns a stream from a
 * StreamFeed, which the test pushes to, ends or fails. The tests check that a run starts with the
 * first subscriber and stops after the last one leaves, and that each subscriber sees only the
 * values that came after it joined. They also check that a slow subscriber holds the upstream back
 * without losing anything, that a new run waits for a stopping one to end, how an end, a failure
 * or a scope cancel reach subscribers, and that subscriptions made from another thread leave no
 * run behind.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "StreamFeed.hpp"
#include "core/async/SharedStream.hpp"
#include "core/async/Uncancellable.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::Collected;
using test::collectInto;
using test::endedCancelled;
using test::StreamFeed;

class SharedStreamTest : public test::LoopTest {
protected:
    // Closes the scope and lets it finish before the members are destroyed, so no run or
    // subscriber task outlives shared, scope or feed.
    ~SharedStreamTest() override {
        auto closing = start(scope.close());
        idle();
    }

    StreamFeed<int> feed;
    int runs = 0;
    // scope is declared before shared, so it is built first and destroyed after shared.
    TaskScope scope{executor()};
    // Runs once each time a new upstream run starts, so runs counts runs; it also hands out the
    // feed's stream.
    SharedStream<int> shared{scope, [this] {
                                 ++runs;
                                 return feed.stream();
                             }};
};

TEST_F(SharedStreamTest, UpstreamRunsOnlyWhileSomebodySubscribes) {
    // With no subscriber, the factory has not been called.
    idle();
    EXPECT_EQ(runs, 0);
    {
        auto first = shared.subscribe();
        auto second = shared.subscribe();
        auto pulling = start(first.next());
        idle();
        // Two subscribers share one run.
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(shared.subscribers(), 2u);
        pulling.cancel();
        idle();
        { auto leaving = std::move(first); }
        idle();
        EXPECT_EQ(feed.waiting(), 1);
    }
    idle();
    // After the last subscriber left, the run stopped: nothing waits on the feed and the feed is
    // no longer held.
    EXPECT_EQ(feed.waiting(), 0);
    EXPECT_FALSE(feed.held());
    auto again = shared.subscribe();
    idle();
    // A subscription after the stop starts a second run.
    EXPECT_EQ(runs, 2);
}

TEST_F(SharedStreamTest, SubscriberGetsWhatComesAfterItArrivedAndNothingBefore) {
    auto early = std::make_shared<Collected<int>>();
    auto late = std::make_shared<Collected<int>>();
    auto first = start(collectInto(shared.subscribe(), early));
    idle();
    feed.push(1);
    idle();
    // This subscriber joins after 1 was delivered, so it sees only 2 and 3.
    auto second = start(collectInto(shared.subscribe(), late));
    idle();
    feed.push(2);
    feed.push(3);
    idle();
    EXPECT_EQ(early->seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(late->seen, (std::vector<int>{2, 3}));
    EXPECT_EQ(runs, 1);
    first.cancel();
    second.cancel();
    idle();
}

TEST_F(SharedStreamTest, SlowSubscriberHoldsTheUpstreamBackAndLosesNothing) {
    auto fast = std::make_shared<Collected<int>>();
    auto slow = shared.subscribe();
    auto collector = start(collectInto(shared.subscribe(), fast));
    idle();
    for (int v : {1, 2, 3}) feed.push(v);
    idle();
    // Each subscriber holds one value it has not taken: the slow one's 1 holds 2 back, and 3
    // stays upstream.
    EXPECT_EQ(fast->seen, (std::vector<int>{1, 2}));
    // The one value left unread upstream is 3.
    EXPECT_EQ(feed.unread(), 1u);
    // Taking 1 from the slow subscriber makes room: 2 moves up to it, and 3 comes from upstream to
    // both.
    EXPECT_EQ(run(slow.next()), 1);
    idle();
    EXPECT_EQ(fast->seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(run(slow.next()), 2);
    EXPECT_EQ(run(slow.next()), 3);
    { auto leaving = std::move(slow); }
    feed.push(4);
    idle();
    EXPECT_EQ(fast->seen, (std::vector<int>{1, 2, 3, 4}));
    collector.cancel();
    idle();
}

// An upstream whose stop takes a second: a subscriber arriving meanwhile gets a new run only
// after the old one has ended, never two at once.
class SlowToStop final : public StreamSource<int> {
public:
    SlowToStop(Clock& clock, int& running, int& most) : clock_(clock), running_(running), most_(most) {}
    // Counts itself as running, records the highest count, then waits until cancelled. The cleanup
    // runs stop(), which takes a second of clock time before it counts the run as ended.
    asio::awaitable<std::optional<int>> next() override {
        ++running_;
        most_ = std::max(most_, running_);
        auto stopping = [this](const std::exception_ptr&) { return stop(this); };
        co_await withCleanup(forever(), std::move(stopping));
        co_return std::nullopt;
    }

private:
    // Static, and given the object as a pointer, so the cleanup coroutine reaches the counters
    // through it.
    static asio::awaitable<void> stop(SlowToStop* self) {
        co_await self->clock_.sleepFor(1s);
        --self->running_;
    }
    Clock& clock_;
    int& running_;
    int& most_;
};

TEST_F(SharedStreamTest, NewRunStartsOnlyAfterTheStoppedOneHasEnded) {
    int running = 0;
    int most = 0;
    TaskScope own(executor());
    auto slowRun = [&] { return Stream<int>(std::make_shared<SlowToStop>(clock, running, most)); };
    {
        SharedStream<int> browsing(own, slowRun);
        {
            auto first = browsing.subscribe();
            idle();
            EXPECT_EQ(running, 1);
        }
        // first's run is still stopping and is still counted, so second does not start a new run
        // yet.
        auto second = browsing.subscribe();
        idle();
        EXPECT_EQ(running, 1);
        advance(1s);
        // After one second the old run has ended and the new one has started; most staying 1 shows
        // the two never ran together.
        EXPECT_EQ(running, 1);
        EXPECT_EQ(most, 1);
    }
    auto closing = start(own.close());
    // browsing was destroyed, so closing own stops the second run, whose stop takes one more
    // second.
    advance(1s);
    EXPECT_TRUE(closing.done());
    EXPECT_EQ(running, 0);
}

TEST_F(SharedStreamTest, RunThatEndsEndsItsSubscribersAndTheNextSubscriberStartsAnother) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "upstream failed" : "upstream ended");
        const int before = runs;
        auto subscriber = shared.subscribe();
        auto pulling = start(subscriber.next());
        idle();
        if (failing) {
            feed.fail(std::make_exception_ptr(std::runtime_error("browse broke")));
        } else {
            feed.end();
        }
        idle();
        ASSERT_TRUE(pulling.done());
        if (failing) {
            // An upstream failure reaches the pending next() as its exception; an end gives
            // nullopt.
            EXPECT_THROW(pulling.result(), std::runtime_error);
        } else {
            EXPECT_EQ(pulling.result(), std::nullopt);
        }
        EXPECT_EQ(shared.subscribers(), 0u);
        // The upstream's end or failure ends its subscribers but is not recorded as a failure of
        // the owning scope.
        EXPECT_EQ(scope.firstFailure(), nullptr);
        auto next = shared.subscribe();
        idle();
        // Two more runs: one started by this round's subscriber, and a fresh one for next after
        // the first run ended.
        EXPECT_EQ(runs, before + 2);
    }
}

TEST_F(SharedStreamTest, CancelledOwnerScopeEndsSubscribersWithTheCancel) {
    auto subscriber = shared.subscribe();
    auto pulling = start(subscriber.next());
    idle();
    // Cancelling the owning scope ends the run, and the pending next() ends with the cancel.
    scope.cancel();
    idle();
    EXPECT_TRUE(endedCancelled(pulling));
}

// Subscribers come and go on another thread while the loop runs the upstream on its own.
TEST_F(SharedStreamTest, SubscribersFromAnotherThreadNeverLeaveARunBehind) {
    std::atomic<bool> stop{false};
    // Keeps the context from running out of work between subscriptions. Without it, run_for would
    // return at once and the thread would stop running handlers.
    auto guard = asio::make_work_guard(context);
    std::thread loop([&] {
        while (!stop) context.run_for(1ms);
    });
    for (int i = 0; i < 300; ++i) {
        auto one = shared.subscribe();
        // two leaves at once, at the end of this statement, so subscribers come and go at
        // different times.
        if (i % 3 == 0) auto two = shared.subscribe();
    }
    stop = true;
    loop.join();
    guard.reset();
    // The loop thread has stopped, so this drains any work left over on this thread before the
    // checks.
    idle();
    EXPECT_EQ(shared.subscribers(), 0u);
    EXPECT_EQ(feed.waiting(), 0);
    EXPECT_GE(runs, 1);
}

}  // namespace
}  // namespace twn::core::async::testing
