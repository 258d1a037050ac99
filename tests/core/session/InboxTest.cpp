/*
 * Tests Inbox, whose reader runs in the fixture's scope, reads frames from the SecureChannel and
 * hands them over one at a time through frames(). stop() returns a frame the reader read but
 * nobody took, or none. The cases check order, that only one frame is read ahead, and that stop or
 * cancel leave the channel to a later readOne. They also check that a cancel racing a hand-over
 * neither loses nor duplicates the frame, that a select does not drop a ready frame, and how a
 * parked frame interacts with the keep-alive's silence check.
 */
#include "SessionFixture.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/session/Inbox.hpp"
#include "core/session/Liveness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace twn::core::session {
namespace {

using namespace std::chrono_literals;
using channel::Incoming;
using channel::SecureChannel;
namespace message = protocol::message;

// Takes the next frame through the hand-over, as a conversation does.
asio::awaitable<Incoming> take(Inbox& inbox) {
    co_return co_await inbox.frames().receive();
}
// Returns the frame the reader holds, if any, and ends the reader.
asio::awaitable<std::optional<Incoming>> stop(Inbox& inbox) {
    co_return co_await inbox.stop();
}

std::string textOf(const std::optional<Incoming>& frame) {
    return frame ? channel::toString(*frame) : "none";
}

/// The control message a frame carries, or none.
std::optional<message::ControlMessage> controlOf(const std::optional<Incoming>& frame) {
    // Data, ping, end and loss frames, and control text that does not parse as valid, all give
    // none.
    if (!frame) return std::nullopt;
    const auto* control = std::get_if<channel::incoming::Control>(&*frame);
    if (!control) return std::nullopt;
    auto parsed = message::ControlMessage::parse(control->plaintext);
    if (auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed)) return valid->value;
    return std::nullopt;
}

message::ControlMessage itemDone(std::int32_t index) {
    return message::ItemDone{index};
}

struct InboxFixture : SessionFixture {
    // Built from the fixture's scope and channel, so its reader works on the same channel the
    // tests later read directly.
    Inbox inbox{scope, channel};
};

TEST(Inbox, AnIdleConversationLeavesExactlyOneFrameRead) {
    InboxFixture c;
    c.peer.send(itemDone(0));
    c.peer.send(itemDone(1));
    c.peer.send(itemDone(2));
    // The reader holds the first frame; the others stay in the channel.
    EXPECT_EQ(controlOf(c.loop.run(stop(c.inbox))), itemDone(0));
    EXPECT_EQ(controlOf(c.loop.run(readOne(c.channel))), itemDone(1));
    EXPECT_EQ(controlOf(c.loop.run(readOne(c.channel))), itemDone(2));
}

TEST(Inbox, FramesArriveInOrderOneAtATime) {
    InboxFixture c;
    c.peer.send(itemDone(0));
    c.peer.sendData({1, 2, 3});
    c.peer.sendPing();
    c.peer.endOutput();
    EXPECT_EQ(controlOf(c.loop.run(take(c.inbox))), itemDone(0));
    EXPECT_TRUE(std::holds_alternative<channel::incoming::Data>(c.loop.run(take(c.inbox))));
    EXPECT_TRUE(std::holds_alternative<channel::incoming::Ping>(c.loop.run(take(c.inbox))));
    // The end of the peer's output is handed over as a frame too.
    EXPECT_TRUE(std::holds_alternative<channel::incoming::EndOfStream>(c.loop.run(take(c.inbox))));
}

TEST(Inbox, StopGivesTheTerminalReadButNotTaken) {
    InboxFixture c;
    c.peer.send(message::Cancel{});
    // The Cancel was read but never taken through frames(), so stop returns it.
    EXPECT_EQ(controlOf(c.loop.run(stop(c.inbox))), message::ControlMessage{message::Cancel{}});
    // The channel is free again, for the drain.
    c.peer.send(message::Complete{});
    EXPECT_EQ(controlOf(c.loop.run(readOne(c.channel))), message::ControlMessage{message::Complete{}});
}

TEST(Inbox, StopWhileTheReaderWaitsInAReadGivesNoneAndLosesNothing) {
    InboxFixture c;
    c.peer.send(itemDone(0));
    EXPECT_EQ(controlOf(c.loop.run(take(c.inbox))), itemDone(0));
    // With itemDone(0) taken, the reader waits in a read holding nothing, so stop gives none; its
    // read must end without consuming itemDone(1), which readOne then gets.
    EXPECT_EQ(textOf(c.loop.run(stop(c.inbox))), "none");
    c.peer.send(itemDone(1));
    EXPECT_EQ(controlOf(c.loop.run(readOne(c.channel))), itemDone(1));
}

TEST(Inbox, NothingRemainsAfterTheEndOfTheInputWasHandedOver) {
    struct Case {
        const char* name;
        void (*end)(test::ScriptedPeer&);
        bool lost;
    };
    const Case cases[] = {
        {"end of stream", [](test::ScriptedPeer& p) { p.endOutput(); }, false},
        {"connection lost", [](test::ScriptedPeer& p) { p.reset(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InboxFixture f;
        c.end(f.peer);
        const Incoming last = f.loop.run(take(f.inbox));
        // Only the reset case ends in ConnectionLost; endOutput ends in EndOfStream.
        EXPECT_EQ(std::holds_alternative<channel::incoming::ConnectionLost>(last), c.lost) << channel::toString(last);
        f.loop.idle();
        // After handing over the last frame the reader ends by itself, leaving no children in the
        // scope and nothing for stop.
        EXPECT_EQ(f.scope.activeChildren(), 0U) << "the reader ended by itself";
        EXPECT_EQ(textOf(f.loop.run(stop(f.inbox))), "none");
    }
}

// Written from the peer's own channel, so the Cancel crosses the pipe in small loop steps the test
// can interleave with the cancel.
asio::awaitable<void> writeControl(std::shared_ptr<SecureChannel> channel, message::ControlMessage m) {
    const auto plaintext = message::ControlMessageCodec::encode(m);
    co_await channel->writeControl(plaintext);
}

TEST(Inbox, AFrameIsTakenOrReturnedByStopWhenTheConversationIsCancelledMidHandOver) {
    // The conversation waits for a frame; the peer's Cancel travels through the pipe, the channel and
    // the reader while the conversation's cancel arrives after a varying number of loop steps, so the
    // cancel meets every stage of the hand-over. Then the conversation stops the inbox.
    bool seenTaken = false;
    bool seenReturned = false;
    // Each step count cancels the receive at a different stage of the Cancel's journey.
    for (int steps = 0; steps < 40; ++steps) {
        SCOPED_TRACE(steps);
        InboxFixture c;
        auto receive = c.loop.start(take(c.inbox));
        c.loop.idle();
        const message::ControlMessage cancel = message::Cancel{};
        auto write = c.loop.start(writeControl(c.peer.channel(), cancel));
        // poll_one runs a single ready handler, moving the write along by one step.
        for (int i = 0; i < steps; ++i) c.loop.context.poll_one();
        receive.cancel();
        c.loop.idle();
        ASSERT_TRUE(receive.done() && write.done());
        // A receive that ended without failure took the frame.
        const bool taken = receive.failure() == nullptr;
        const std::optional<Incoming> returned = c.loop.run(stop(c.inbox));
        // Exactly one of the two holds, so the frame is neither lost nor delivered twice.
        EXPECT_NE(taken, returned.has_value()) << "taken: " << taken << ", returned: " << textOf(returned);
        const std::optional<Incoming> frame = taken ? std::optional<Incoming>(receive.result()) : returned;
        EXPECT_EQ(controlOf(frame), cancel);
        (taken ? seenTaken : seenReturned) = true;
    }
    // Both outcomes must appear across the step counts, proving the loop reached both sides of the
    // race.
    EXPECT_TRUE(seenTaken && seenReturned) << "both outcomes met";
}

TEST(Inbox, AReceiveCancelledBeforeAnyFrameTakesNothing) {
    InboxFixture c;
    auto receive = c.loop.start(take(c.inbox));
    c.loop.idle();
    receive.cancel();
    c.loop.idle();
    EXPECT_TRUE(test::endedCancelled(receive));
    c.peer.send(itemDone(4));
    // The cancelled receive took nothing and the reader kept running, so the later frame still
    // comes through the inbox.
    EXPECT_EQ(controlOf(c.loop.run(take(c.inbox))), itemDone(4));
}

// The conversation's usual wait: the next frame or a deadline, whichever comes first.
asio::awaitable<std::optional<Incoming>> frameBefore(Inbox& inbox, async::Clock& clock, async::TimeMark deadline) {
    // Index 0 is the frames arm; any other index means the deadline won.
    const std::size_t which =
        co_await async::selectFirst(async::arm(inbox.frames()), async::deadlineArm(clock, deadline));
    if (which != 0) co_return std::nullopt;
    // The frame is taken only after the frames arm wins, with tryReceive, so a deadline win leaves
    // it in the hand-over.
    co_return inbox.frames().tryReceive();
}

TEST(Inbox, FramesWaitInASelectWithoutBeingLostToTheOtherArm) {
    InboxFixture c;
    auto first = c.loop.start(frameBefore(c.inbox, c.loop.clock, c.loop.clock.now() + 5s));
    c.loop.advance(5s);
    ASSERT_TRUE(first.done());
    // No frame within 5 s gives none.
    EXPECT_EQ(textOf(first.result()), "none");

    c.peer.send(itemDone(1));
    c.loop.advance(1s);
    // The deadline is already now, yet the frame waiting since a second ago must still win.
    auto second = c.loop.start(frameBefore(c.inbox, c.loop.clock, c.loop.clock.now()));
    c.loop.idle();
    ASSERT_TRUE(second.done());
    EXPECT_EQ(controlOf(second.result()), itemDone(1)) << "a ready frame wins a tie with the deadline";
}

TEST(Inbox, ACancelledInboxLeavesTheChannelToTheNextReader) {
    InboxFixture c;
    // Cancelling the inbox ends its reader; the channel then serves readOne directly.
    c.inbox.cancel();
    c.loop.idle();
    EXPECT_EQ(c.scope.activeChildren(), 0U);
    c.peer.send(itemDone(3));
    EXPECT_EQ(controlOf(c.loop.run(readOne(c.channel))), itemDone(3));
}

TEST(Inbox, ABusyConversationIsNeverClosedForSilenceButAnIdleReaderIs) {
    InboxFixture c;
    auto keepAlive = Liveness::launchKeepAlive(c.scope, c.channel, c.connection);
    c.peer.send(itemDone(0));
    // A frame parked in the hand-over means no read is pending, so ten minutes of silence do not
    // close the channel.
    c.loop.advance(10min);  // the frame waits in the hand-over: no read pending
    EXPECT_FALSE(c.channel->isClosed());
    c.peer.expectPing();  // drained so the pipe does not fill
    EXPECT_EQ(controlOf(c.loop.run(take(c.inbox))), itemDone(0));
    // After the take the reader reads again; once the peer is silent for SILENCE_LIMIT the channel
    // closes and the reader hands over ConnectionLost.
    c.loop.advance(Liveness::SILENCE_LIMIT);
    EXPECT_TRUE(c.channel->isClosed());
    EXPECT_TRUE(std::holds_alternative<channel::incoming::ConnectionLost>(c.loop.run(take(c.inbox))));
}

}  // namespace
}  // namespace twn::core::session
