/*
 * Tests Rendezvous, a channel whose send completes only once a receiver takes the value. Each
 * value is a unique_ptr<string> in a shared optional box, so the test can see where the value
 * went: an emptied box means it was handed over, and a full box means the sender kept it. The
 * cases cover which side waits first, cancels before and during a hand-over, the order of queued
 * senders, and a producer on a second io_context thread. Each test drives the loop with start()
 * and idle().
 */
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/Rendezvous.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;

class RendezvousTest : public test::LoopTest {
protected:
    // One channel per test, shared by the fixture's sender helper and the receivers each test
    // starts.
    Rendezvous<std::unique_ptr<std::string>> channel;

    // The box is a shared_ptr, so it outlives the sender's coroutine frame and the test can
    // inspect it after the send ends. send takes the optional by reference, and the test expects
    // it empty after a hand-over.
    asio::awaitable<void> sendFrom(std::shared_ptr<std::optional<std::unique_ptr<std::string>>> box) {
        co_await channel.send(*box);
    }
    static std::shared_ptr<std::optional<std::unique_ptr<std::string>>> boxOf(const char* text) {
        return std::make_shared<std::optional<std::unique_ptr<std::string>>>(std::make_unique<std::string>(text));
    }
};

TEST_F(RendezvousTest, SenderWaitsUntilAReceiverTakesTheValue) {
    auto box = boxOf("frame");
    auto sender = start(sendFrom(box));
    idle();
    EXPECT_FALSE(sender.done());
    auto receiver = start(channel.receive());
    idle();
    ASSERT_TRUE(sender.done());
    EXPECT_FALSE(sender.failure());
    // The value moved out of the sender's box into the receiver; no copy is left behind.
    EXPECT_FALSE(box->has_value());
    EXPECT_EQ(*receiver.result(), "frame");
}

TEST_F(RendezvousTest, ValueIsNeverLostWhateverIsCancelled) {
    // Each case: who arrives first, and which side is cancelled before the other arrives.
    enum class Cancel { Nobody, SenderFirst, ReceiverFirst };
    struct Case {
        const char* name;
        bool senderFirst;
        Cancel cancel;
        bool delivered;
    };
    // In the cancel cases, idle() delivers the cancel before the other side arrives. The value
    // must then stay in the box and the late side must keep waiting.
    const Case cases[] = {
        {"sender first, nobody cancelled", true, Cancel::Nobody, true},
        {"receiver first, nobody cancelled", false, Cancel::Nobody, true},
        {"sender cancelled while waiting", true, Cancel::SenderFirst, false},
        {"receiver cancelled while waiting", false, Cancel::ReceiverFirst, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = boxOf("precious");
        TaskHandle<void> sender;
        TaskHandle<std::unique_ptr<std::string>> receiver;
        if (c.senderFirst) {
            sender = start(sendFrom(box));
        } else {
            receiver = start(channel.receive());
        }
        idle();
        if (c.cancel == Cancel::SenderFirst) sender.cancel();
        if (c.cancel == Cancel::ReceiverFirst) receiver.cancel();
        idle();
        if (c.senderFirst) {
            receiver = start(channel.receive());
        } else {
            sender = start(sendFrom(box));
        }
        idle();
        if (c.delivered) {
            ASSERT_TRUE(receiver.done());
            EXPECT_EQ(*receiver.result(), "precious");
            EXPECT_FALSE(box->has_value());
        } else {
            // The cancelled side ended; the value is still with the sender, in its box.
            ASSERT_TRUE(box->has_value());
            // Three dereferences: shared_ptr to optional, optional to unique_ptr, unique_ptr to
            // the string.
            EXPECT_EQ(***box, "precious");
            if (c.cancel == Cancel::SenderFirst) {
                EXPECT_TRUE(endedCancelled(sender));
                EXPECT_FALSE(receiver.done());
                // The receiver that came later still waits with nothing to take. It is cancelled
                // here so that nothing takes the box after the loop moves on.
                receiver.cancel();
            } else {
                EXPECT_TRUE(endedCancelled(receiver));
                EXPECT_FALSE(sender.done());
                sender.cancel();
            }
            // Even after both sides have ended, the box still holds the value: no cancelled side
            // consumed it.
            idle();
            EXPECT_TRUE(box->has_value());
        }
    }
}

TEST_F(RendezvousTest, CancelRacingAHandOverKeepsExactlyOneCopy) {
    // The receiver takes the value and, in the same turn of the loop, the sender is cancelled:
    // either the receiver has it and the send succeeds, or the sender keeps it.
    auto box = boxOf("raced");
    auto sender = start(sendFrom(box));
    idle();
    sender.cancel();  // posted, runs after the take below
    // tryReceive takes the value at once from the waiting sender, before the posted cancel runs.
    auto taken = channel.tryReceive();
    idle();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(**taken, "raced");
    EXPECT_FALSE(box->has_value());
    // The hand-over had already happened, so the later cancel cannot undo it and the send ends
    // without a failure.
    EXPECT_TRUE(sender.done());
    EXPECT_FALSE(sender.failure());
}

TEST_F(RendezvousTest, ValuesArriveInSendOrder) {
    std::vector<std::shared_ptr<std::optional<std::unique_ptr<std::string>>>> boxes;
    std::vector<TaskHandle<void>> senders;
    // Each sender is started in turn, so all three wait in the order a, b, c.
    for (const char* text : {"a", "b", "c"}) {
        boxes.push_back(boxOf(text));
        senders.push_back(start(sendFrom(boxes.back())));
    }
    idle();
    std::string received;
    for (int i = 0; i < 3; ++i) {
        // Each receive is run to the end before the next starts, so the string shows the order in
        // which the waiting senders were served.
        auto r = start(channel.receive());
        idle();
        received += *r.result();
    }
    EXPECT_EQ(received, "abc");
}

TEST_F(RendezvousTest, HandOverAcrossThreads) {
    // A second io_context run on its own thread, so sends and receives meet across threads.
    asio::io_context other;
    Rendezvous<int> ints;
    constexpr int COUNT = 200;
    auto produce = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < COUNT; ++i) {
            std::optional<int> box = i;
            co_await ints.send(box);
        }
    };
    auto producer = spawn(other.get_executor(), produce());
    std::thread thread([&] { other.run(); });
    int sum = 0;
    auto consume = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < COUNT; ++i) sum += co_await ints.receive();
    };
    auto consumer = start(consume());
    // context.run() returns once the consumer has taken all 200 values and no work is left.
    context.run();
    thread.join();
    // Values 0 to 199 give 200 * 199 / 2 = 19900.
    EXPECT_EQ(sum, COUNT * (COUNT - 1) / 2);
    EXPECT_TRUE(producer.done());
}

}  // namespace
}  // namespace twn::core::async::testing
