/*
 * Tests how a sender session waits: first for the user's confirmation before anything is sent,
 * then for the receiver's answer to the offer. That answer has no deadline for a transfer never
 * accepted, but a bounded one for a transfer accepted before, and a receiver's Pause suspends that
 * deadline. A User holds a one-shot that the test completes whenever it chooses, so the session's
 * confirm callback stays suspended until then.
 */
#include "SenderFixture.hpp"

#include "core/async/OneShot.hpp"

#include <gtest/gtest.h>

namespace twn::core::sender {
namespace {

// The user's answer, given by the test when it chooses.
struct User {
    // Shared so the confirm callback can outlive the User; the lambda captures its own copy of the
    // pointer.
    std::shared_ptr<async::OneShot<bool>> answer = std::make_shared<async::OneShot<bool>>();
    SenderSession::Confirm confirm() {
        // Ignores the peer and the hello, and answers with whatever the test later completes the
        // one-shot with.
        return [shot = answer](channel::Peer, message::Hello) -> asio::awaitable<bool> {
            co_return co_await shot->wait();
        };
    }
};

TEST(SenderSession, WritesNothingBeforeTheUsersYes) {
    SenderFixture f({fileItem(10)});
    User user;
    f.connectAndStart(user.confirm());
    EXPECT_EQ(f.stateText(), "Confirming");
    // Five seconds pass with the confirmation pending, and the peer must have received nothing,
    // not even the offer.
    f.loop.advance(std::chrono::seconds(5));
    f.peer.expectNothing();
    user.answer->complete(true);
    (void)f.peer.expect<message::Offer>();
    EXPECT_TRUE(f.session->confirmedByUser());
    f.peer.send(message::Decline{message::DeclineReason::Busy});
    EXPECT_EQ(toString(f.outcome()), "Declined(reason=Busy)");
}

TEST(SenderSession, DataDuringTheConfirmationIsAViolation) {
    SenderFixture f({fileItem(10)});
    User user;
    f.connectAndStart(user.confirm());
    // Data that arrives while the user is still being asked is answered with an InvalidMessage
    // error, and the session fails on its own side (byPeer=false).
    f.peer.sendData({1});
    EXPECT_EQ(f.peer.expect<message::Error>().code, message::ErrorCode::InvalidMessage);
    EXPECT_EQ(toString(f.outcome()), "Failed(code=InvalidMessage, byPeer=false)");
}

TEST(SenderSession, KeepsALateYesAfterTheConnectionWasLost) {
    SenderFixture f({fileItem(10)});
    User user;
    f.connectAndStart(user.confirm());
    // The peer closes while the confirmation is pending. A yes given a minute later is still
    // recorded, though the outcome is already a lost connection with no progress.
    f.peer.close();
    f.loop.advance(std::chrono::minutes(1));
    user.answer->complete(true);
    EXPECT_EQ(toString(f.outcome()), "ConnectionLost(progress=null)");
    EXPECT_TRUE(f.session->confirmedByUser());
}

TEST(SenderSession, BoundsTheAnswerOnlyForATransferAcceptedBefore) {
    {
        SCOPED_TRACE("never accepted");
        SenderFixture f({fileItem(10)});
        f.connectAndStart();
        (void)f.peer.expect<message::Offer>();
        // Pings keep the watchdog quiet; no deadline ends the wait.
        for (int i = 0; i < 120; ++i) {
            f.loop.advance(std::chrono::seconds(30));
            f.peer.sendPing();
        }
        EXPECT_FALSE(f.running->done());
        f.session->cancel();
        EXPECT_EQ(toString(f.outcome()), "Cancelled(byPeer=false)");
    }
    {
        SCOPED_TRACE("accepted before, 40 MiB written");
        SenderFixture f({fileItem(10)});
        // An earlier acceptance with 40 MiB written is what makes the wait for the answer bounded
        // in this case.
        f.transfer->markAccepted();
        f.transfer->addBytesWritten(40LL * 1024 * 1024);
        f.connectAndStart();
        (void)f.peer.expect<message::Offer>();
        // Pings keep the watchdog quiet; the deadline alone ends the wait.
        f.loop.advance(std::chrono::seconds(30));
        f.peer.sendPing();
        f.loop.advance(std::chrono::seconds(30));
        f.peer.sendPing();
        f.loop.advance(std::chrono::seconds(30));
        f.peer.sendPing();
        // After 121 s without an answer the session still runs, and one more second ends it.
        f.loop.advance(std::chrono::seconds(31));
        EXPECT_FALSE(f.running->done());
        f.loop.advance(std::chrono::seconds(1));
        EXPECT_TRUE(f.running->done());
        EXPECT_EQ(toString(f.outcome()), "ConnectionLost(progress=null)");
    }
}

TEST(SenderSession, AReceiversHoldSuspendsTheAnswerDeadline) {
    SenderFixture f({fileItem(10)});
    f.transfer->markAccepted();
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    // While the receiver holds, 20 rounds of 30 s (ten minutes) pass without the bounded deadline
    // ending the session.
    f.peer.send(message::Pause{});
    for (int i = 0; i < 20; ++i) {
        f.loop.advance(std::chrono::seconds(30));
        f.peer.sendPing();
    }
    EXPECT_FALSE(f.running->done());
    // After Resume the receiver can still accept, and the transfer completes normally.
    f.peer.send(message::Resume{});
    f.loop.advance(std::chrono::seconds(30));
    f.peer.send(message::Accept{});
    (void)f.expectItem(0, 0);
    f.peer.send(message::Complete{});
    EXPECT_EQ(toString(f.outcome()), "Completed");
}

TEST(SenderSession, ASecondPauseInARowWhileAwaitingCompletionIsAViolation) {
    SenderFixture f({fileItem(10)});
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    (void)f.expectItem(0, 0);
    // One Pause after the data is allowed. A second Pause in a row, with no Resume between, is
    // answered as a violation.
    f.peer.send(message::Pause{});
    f.peer.send(message::Pause{});
    EXPECT_EQ(f.peer.expect<message::Error>().code, message::ErrorCode::InvalidMessage);
    EXPECT_EQ(toString(f.outcome()), "Failed(code=InvalidMessage, byPeer=false)");
}

}  // namespace
}  // namespace twn::core::sender
