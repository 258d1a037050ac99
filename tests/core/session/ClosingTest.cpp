/*
 * Tests Closing::sendTerminal, which writes one terminal control message, drains the channel for
 * the peer's own terminal message, and closes the channel when done. The Ending fixture starts the
 * send on the test loop and records the start time. It then checks the answer's text, the time
 * taken, and that both our channel and the peer's end were closed. Cases cover refusing
 * non-terminal messages, skipping other input while draining, a peer that leaves early, the write
 * and drain time limits, and cancellation.
 */
#include "SessionFixture.hpp"
#include "core/session/Closing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace twn::core::session {
namespace {

using namespace std::chrono_literals;
using async::Duration;
using channel::SecureChannel;
namespace message = protocol::message;
using Answer = std::optional<message::ControlMessage>;

// Taking the channel and message by value keeps them alive in this coroutine's frame until the
// awaitable from Closing::sendTerminal has run.
asio::awaitable<Answer> sendTerminal(std::shared_ptr<SecureChannel> channel, message::ControlMessage terminal,
                                     async::Clock& clock) {
    co_return co_await Closing::sendTerminal(std::move(channel), std::move(terminal), clock);
}

std::string textOf(const Answer& answer) {
    // "none" marks an empty answer: the send ended without a terminal message from the peer.
    return answer ? toString(*answer) : "none";
}

struct Ending : SessionFixture {
    explicit Ending(test::ScriptedPeer::Options options = {}) : SessionFixture(std::move(options)) {}

    /// Starts sending `terminal` at the current time.
    void start(message::ControlMessage terminal) {
        // Recorded before the task starts, so expectEnded measures from the moment the send began.
        startedAt = loop.clock.now();
        task = loop.start(sendTerminal(channel, std::move(terminal), loop.clock));
        // Lets the send run until it blocks, on the write or on the drain.
        loop.idle();
    }
    /// Requires the send to have ended with `expected` after `took`, with the channel closed.
    void expectEnded(const std::string& expected, Duration took) {
        ASSERT_TRUE(task.done());
        EXPECT_EQ(textOf(task.result()), expected);
        // Exact equality holds because the test clock only moves through advance, so took must
        // match to the tick.
        EXPECT_EQ(loop.clock.now() - startedAt, took);
        EXPECT_TRUE(channel->isClosed());
        EXPECT_TRUE(peer.ourEndClosed());
    }

    async::TimeMark startedAt;
    async::TaskHandle<Answer> task;
};

TEST(Closing, ANonTerminalMessageIsRefusedAndTheChannelLeftAlone) {
    // An Offer needs a TransferId; the parsed optional is dereferenced directly, so the
    // 32-character text must parse.
    const message::ControlMessage notTerminal[] = {
        message::Accept{}, message::Pause{}, message::Offer{*message::TransferId::parse(std::string(32, 'a')), {}},
        message::ItemDone{0}};
    for (const auto& m : notTerminal) {
        SCOPED_TRACE(toString(m));
        Ending c;
        try {
            (void)Closing::sendTerminal(c.channel, m, c.loop.clock);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "not a terminal message");
        }
        EXPECT_FALSE(c.channel->isClosed());
        c.peer.expectNothing();
    }
}

TEST(Closing, PeerAnswersWithItsOwnTerminalMessage) {
    Ending c;
    c.start(message::Error{message::ErrorCode::InvalidMessage, std::nullopt});
    // Our Error goes out first and is followed by the end of our output.
    EXPECT_EQ(c.peer.expect<message::Error>().code, message::ErrorCode::InvalidMessage);
    c.peer.expectEndOfStream();
    c.loop.advance(2s);
    c.peer.send(message::Error{message::ErrorCode::Internal, "oops"});
    // The peer's Error becomes the answer, ending the send as soon as it arrives, 2 s after the
    // start.
    c.expectEnded("Error(code=Internal, detail=oops)", 2s);
}

TEST(Closing, DrainSkipsEverythingButATerminalMessage) {
    Ending c;
    c.start(message::Complete{});
    c.peer.expect<message::Complete>();
    // Data, a ping, a non-terminal Pause, unparsable text and a malformed decline must all be
    // skipped while the task keeps waiting.
    c.peer.sendData({1, 2});
    c.peer.sendPing();
    c.peer.send(message::Pause{});
    c.peer.sendControlText("{not json");
    c.peer.sendControlText(R"({"type":"decline"})");  // a Decline without its reason does not parse
    EXPECT_FALSE(c.task.done());
    c.peer.send(message::Decline{message::DeclineReason::Busy});
    // No time was advanced, so the answer arrives at 0 s.
    c.expectEnded("Decline(reason=Busy)", 0s);
}

TEST(Closing, PeerThatClosesQuicklyEndsTheDrainAtOnce) {
    struct Case {
        const char* name;
        void (*leave)(test::ScriptedPeer&);
    };
    // Three ways for the peer to leave during the drain; each must end it with no answer.
    const Case cases[] = {
        {"peer ends its output", [](test::ScriptedPeer& p) { p.endOutput(); }},
        {"peer closes", [](test::ScriptedPeer& p) { p.close(); }},
        {"connection reset", [](test::ScriptedPeer& p) { p.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ending e;
        e.start(message::Cancel{});
        e.peer.expect<message::Cancel>();
        e.loop.advance(1s);
        c.leave(e.peer);
        // Ends at 1 s, the moment the peer left, not at any limit.
        e.expectEnded("none", 1s);
    }
}

TEST(Closing, ALostConnectionWhileWritingSkipsTheDrain) {
    // A 24-byte pipe, reset before the send: the write fails and the drain is skipped, ending at 0
    // s.
    Ending c(smallPipe(24));
    c.peer.reset();
    c.start(message::Cancel{});
    c.expectEnded("none", 0s);
}

TEST(Closing, APeerThatVanishedCostsAtMostBothLimits) {
    struct Case {
        const char* name;
        Duration readsAfter;  // when the vanished peer's side takes our bytes; never past the write limit
        Duration took;
    };
    // The middle case reads one tick before the write limit, so the drain limit only starts then
    // and the two add up.
    const Case cases[] = {
        {"nothing is ever read: the write limit", 1h, Closing::TERMINAL_WRITE_TIMEOUT},
        {"read just in time, no answer: both limits", Closing::TERMINAL_WRITE_TIMEOUT - TICK,
         Closing::TERMINAL_WRITE_TIMEOUT - TICK + Closing::DRAIN_TIMEOUT},
        {"read at once, no answer: the drain limit", 0s, Closing::DRAIN_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ending e(smallPipe(24));  // a Cancel record does not fit: the write waits for the peer
        e.start(message::Cancel{});
        // Only when the read comes within the write limit does the peer get the Cancel and see our
        // end of output.
        if (c.readsAfter < Closing::TERMINAL_WRITE_TIMEOUT) {
            e.loop.advance(c.readsAfter);
            e.peer.expect<message::Cancel>();
            e.peer.expectEndOfStream();
        }
        // Advance to one tick before the expected end, counted from the start; in the drain-limit
        // case readsAfter is 0, so this advances DRAIN_TIMEOUT minus TICK.
        e.loop.advance(c.took - e.loop.clock.elapsedSince(e.startedAt) - TICK);
        EXPECT_FALSE(e.task.done());
        EXPECT_FALSE(e.channel->isClosed());
        // The last tick ends the send exactly at took.
        e.loop.advance(TICK);
        e.expectEnded("none", c.took);
    }
}

TEST(Closing, APeerThatKeepsSendingIsCutOffAtTheDrainLimit) {
    Ending c;
    c.start(message::Cancel{});
    c.peer.expect<message::Cancel>();
    // Data each second for 4 s does not extend the drain, so the remaining DRAIN_TIMEOUT minus 4 s
    // ends it at the limit from the start.
    for (int i = 0; i < 4; ++i) {
        c.loop.advance(1s);
        c.peer.sendData({1});
    }
    c.loop.advance(Closing::DRAIN_TIMEOUT - 4s);
    c.expectEnded("none", Closing::DRAIN_TIMEOUT);
}

TEST(Closing, ACancelledCallerStillClosesTheChannel) {
    struct Case {
        const char* name;
        bool peerReads;  // false: cancelled while writing; true: while draining
    };
    // peerReads false leaves the Cancel unread in the small pipe, so the write is still pending at
    // cancel; true lets the peer take it, so the send is draining.
    for (const Case c : {Case{"while writing", false}, Case{"while draining", true}}) {
        SCOPED_TRACE(c.name);
        Ending e(smallPipe(24));
        e.start(message::Cancel{});
        if (c.peerReads) e.peer.expect<message::Cancel>();
        e.loop.advance(1s);
        EXPECT_FALSE(e.task.done());
        e.task.cancel();
        e.loop.idle();
        EXPECT_TRUE(test::endedCancelled(e.task));
        // Even a cancelled send has closed our channel and the peer's end.
        EXPECT_TRUE(e.channel->isClosed());
        EXPECT_TRUE(e.peer.ourEndClosed());
    }
}

}  // namespace
}  // namespace twn::core::session
