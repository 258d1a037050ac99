/*
 * Tests for channelStream, which runs a producer body inside a TaskScope and turns what it sends
 * through a ChannelSender into a pulled Stream with a bounded buffer. The fixture owns the scope
 * and a log, and each test pulls with next(). The tests check when the producer starts, how a full
 * buffer holds it back, how a producer failure reaches the puller, and that dropping the stream
 * stops the producer and its children. On teardown the fixture closes the scope and idles, so no
 * producer outlives the test.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "StreamFeed.hpp"
#include "core/async/ChannelStream.hpp"
#include "core/async/Uncancellable.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::Collected;
using test::collectInto;

// Every channelStream here is launched into the fixture's scope, and child coroutines write to the
// fixture's log.
class ChannelStreamTest : public test::LoopTest {
protected:
    // Closing the scope and idling stops any producer still running. Members are destroyed only
    // after this body, so scope and log are still alive while that happens.
    ~ChannelStreamTest() override {
        auto closing = start(scope.close());
        idle();
    }

    // Built on the fixture's executor; each test's producers run as its children.
    TaskScope scope{executor()};
    std::vector<std::string> log;
};

TEST_F(ChannelStreamTest, ProducerStartsWhenCollectedAndWaitsWhileTheBufferIsFull) {
    int sent = 0;
    auto body = [&](ChannelSender<int>& out) -> asio::awaitable<void> {
        for (int i = 1; i <= 5; ++i) {
            co_await out.send(i);
            sent = i;
        }
    };
    // The buffer holds 2 values; the body sends 1 to 5 and records the last send that completed.
    auto stream = channelStream<int>(scope, 2, body);
    idle();
    // Nothing was sent although the loop idled: the producer starts only with the first pull.
    EXPECT_EQ(sent, 0);
    // The first pull starts the producer and gets 1, leaving the buffer free for the sends that
    // follow.
    EXPECT_EQ(run(stream.next()), 1);
    idle();
    EXPECT_EQ(sent, 3);  // 2 and 3 wait in the buffer, 4 waits for room
    std::vector<std::optional<int>> rest;
    for (int i = 0; i < 5; ++i) rest.push_back(run(stream.next()));
    // The sixth pull gives nullopt because the body returned after sending 5, which ends the
    // stream.
    EXPECT_EQ(rest, (std::vector<std::optional<int>>{2, 3, 4, 5, std::nullopt}));
}

TEST_F(ChannelStreamTest, ManySendersLoseNothing) {
    auto body = [](ChannelSender<int>& out) -> asio::awaitable<void> {
        // Each sender takes its ChannelSender by value, so ten copies send into the one channel.
        auto each = [](ChannelSender<int> to, int base) -> asio::awaitable<void> {
            for (int i = 0; i < 10; ++i) co_await to.send(base + i);
        };
        auto senders = [&](TaskScope& group) -> asio::awaitable<void> {
            for (int base = 0; base < 100; base += 10) group.launch(each(out, base));
            co_return;
        };
        // The stream must not end before all 100 values are sent, which the full check below
        // confirms.
        co_await TaskScope::run(TaskScope::Kind::FailTogether, senders);
    };
    auto out = std::make_shared<Collected<int>>();
    run(collectInto(channelStream<int>(scope, 3, body), out));
    // Senders interleave in no fixed order, so the values are compared after sorting.
    std::sort(out->seen.begin(), out->seen.end());
    std::vector<int> all(100);
    for (int i = 0; i < 100; ++i) all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(out->seen, all);
}

TEST_F(ChannelStreamTest, FailureComesAfterTheBufferedValuesAndNeverFailsTheScope) {
    auto body = [](ChannelSender<int>& out) -> asio::awaitable<void> {
        co_await out.send(1);
        co_await out.send(2);
        throw std::runtime_error("producer broke");
    };
    auto stream = channelStream<int>(scope, 4, body);
    EXPECT_EQ(run(stream.next()), 1);
    EXPECT_EQ(run(stream.next()), 2);
    // The failure surfaces only after the buffered values 1 and 2 have been pulled.
    EXPECT_THROW(run(stream.next()), std::runtime_error);
    // The producer's exception goes to the puller; the owning scope records no failure.
    EXPECT_EQ(scope.firstFailure(), nullptr);
}

TEST_F(ChannelStreamTest, DroppedStreamStopsTheProducerAndItsChildren) {
    auto child = [this]() -> asio::awaitable<void> {
        auto note = [this](const std::exception_ptr&) -> asio::awaitable<void> {
            log.push_back("child stopped");
            co_return;
        };
        // withCleanup runs note when forever() is stopped, writing the log entry that proves the
        // child was stopped.
        co_await withCleanup(forever(), note);
    };
    auto body = [&](ChannelSender<int>& out) -> asio::awaitable<void> {
        auto withChild = [&](TaskScope& group) -> asio::awaitable<void> {
            group.launch(child());
            co_await out.send(1);
            co_await forever();
        };
        co_await TaskScope::run(TaskScope::Kind::FailTogether, withChild);
    };
    {
        // A buffer of 1; the stream exists only inside this block.
        auto stream = channelStream<int>(scope, 1, body);
        EXPECT_EQ(run(stream.next()), 1);
        EXPECT_TRUE(log.empty());
    }
    // Leaving the block destroyed the stream, and idling lets the stop reach the producer's nested
    // scope and its child.
    idle();
    EXPECT_EQ(log, (std::vector<std::string>{"child stopped"}));
    // No child of the fixture's scope is left running once the stream is gone.
    EXPECT_EQ(scope.activeChildren(), 0u);
}

// A value sent in the same turn as the cancel of the pull waiting for it stays for the next pull.
TEST_F(ChannelStreamTest, CancelledPullLosesNoValue) {
    // Both orders of push and cancel within one turn are tried.
    for (const bool valueFirst : {true, false}) {
        SCOPED_TRACE(valueFirst ? "value, then cancel" : "cancel, then value");
        test::StreamFeed<int> feed;
        auto body = [&feed](ChannelSender<int>& out) -> asio::awaitable<void> {
            auto values = feed.stream();
            for (;;) {
                std::optional<int> value = co_await values.next();
                if (!value) co_return;
                co_await out.send(*value);
            }
        };
        auto stream = channelStream<int>(scope, 1, body);
        auto pull = start(stream.next());
        idle();
        if (valueFirst) feed.push(7);
        pull.cancel();
        if (!valueFirst) feed.push(7);
        idle();
        ASSERT_TRUE(pull.done());
        // Whichever way the race went, 7 must come out, either from the cancelled pull itself or
        // from the next one.
        EXPECT_EQ(test::wonOrNext(*this, pull, stream), 7);
        feed.end();
        // After the feed ends, the body returns and the stream ends with nullopt.
        EXPECT_EQ(run(stream.next()), std::nullopt);
    }
}

TEST_F(ChannelStreamTest, BufferWithoutRoomIsRefused) {
    auto body = [](ChannelSender<int>&) -> asio::awaitable<void> { co_return; };
    // A buffer size of 0 is rejected with invalid_argument when the stream is created.
    EXPECT_THROW((void)channelStream<int>(scope, 0, body), std::invalid_argument);
}

}  // namespace
}  // namespace twn::core::async::testing
