/*
 * Tests the receiver while the admission is still deciding on an offer: what the admission is
 * asked with, how each decision is answered, how events arriving before the decision end the run,
 * and what happens when a decision comes late, fails or races a cancel. ScriptedAdmission records
 * how decide ended and any withdrawals. Its ignoreCancel lets a decision still produce a transfer
 * after being cancelled, and the receiver must then end that transfer itself with the outcome
 * already reached.
 */
#include "ReceiverFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace twn::core::receiver {
namespace {

using Ended = test::ScriptedAdmission::Ended;
// The Error sent for each refused input in the table below.
const std::string INVALID = "Error(code=InvalidMessage, detail=none)";

TEST(ReceiverDeciding, AsksTheAdmissionWithTheOfferAndPublishesDeciding) {
    Receiver r;
    const auto offer = filesOffer({3, 4});
    r.peer.send(offer);
    // Running means the decision is still pending once the offer has been handled.
    EXPECT_EQ(r.admission->decideEnded, Ended::Running);
    EXPECT_EQ(r.admission->offered, offer);
    EXPECT_EQ(r.admission->peerHello->name, "Peer");
    EXPECT_EQ(r.state(), ReceiverState(ReceiverState::Deciding{offer}));
}

TEST(ReceiverDeciding, AnswersTheDecision) {
    struct Case {
        admission::Decision decision;
        std::string sent;
        std::string outcome;
    };
    // Decline is passed on as Decline, a failed decision as Error, and Drop sends nothing and ends
    // as Withdrawn; in every case our end of the peer is closed.
    const Case cases[] = {
        {admission::Decision::Decline{message::DeclineReason::Busy}, "Decline(reason=Busy)", "Declined(reason=Busy)"},
        {admission::Decision::Failed{message::ErrorCode::Storage}, "Error(code=Storage, detail=none)",
         "Failed(code=Storage, byPeer=false)"},
        {admission::Decision::Drop{}, "", "Withdrawn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.decision));
        Receiver r;
        r.peer.send(filesOffer({3}));
        r.admission->answerNow(c.decision);
        EXPECT_EQ(r.outcome(), c.outcome);
        EXPECT_EQ(r.sentUntilEnd(), c.sent);
        EXPECT_TRUE(r.peer.ourEndClosed());
    }
}

// Each event arrives while the decision is pending; in the second run of each case the decision
// produces a transfer just after the event (it ignores the cancel), which must then end with the
// outcome of that moment and keep `withdrawn` from being called.
TEST(ReceiverDeciding, EndsWhileDecidingAsTheTableSays) {
    struct Case {
        const char* name;
        std::function<void(Receiver&)> act;
        std::string sent;
        std::string outcome;
        int withdrawals;  // without a produced transfer
        std::string transferEnd;
    };
    // Only a local cancel is answered with Decline(Cancelled). The sender's Cancel or Error sends
    // nothing and counts one withdrawal carrying that outcome, while refused input sends Error
    // InvalidMessage. transferEnd is what a late-produced transfer is ended with.
    const Case cases[] = {
        {"local cancel", [](Receiver& r) { r.session->cancel(); }, "Decline(reason=Cancelled)",
         "Declined(reason=Cancelled)", 0, "Cancelled(byPeer=false)"},
        {"sender's Cancel", [](Receiver& r) { r.peer.send(message::Cancel{}); }, "", "Withdrawn", 1,
         "Cancelled(byPeer=true)"},
        {"sender's Error",
         [](Receiver& r) {
             r.peer.send(message::Error{message::ErrorCode::SourceChanged, "x"});
         },
         "", "Withdrawn", 1, "Failed(code=SourceChanged, byPeer=true)"},
        {"second Pause",
         [](Receiver& r) {
             r.peer.send(message::Pause{});
             r.peer.send(message::Pause{});
         },
         INVALID, "Withdrawn", 0, "Failed(code=InvalidMessage, byPeer=false)"},
        {"Resume without Pause", [](Receiver& r) { r.peer.send(message::Resume{}); }, INVALID, "Withdrawn", 0,
         "Failed(code=InvalidMessage, byPeer=false)"},
        {"Item",
         [](Receiver& r) {
             r.peer.send(message::Item{0, 0});
         },
         INVALID, "Withdrawn", 0, "Failed(code=InvalidMessage, byPeer=false)"},
        {"unparsable control", [](Receiver& r) { r.peer.sendControlText("[]"); }, INVALID, "Withdrawn", 0,
         "Failed(code=InvalidMessage, byPeer=false)"},
        {"data", [](Receiver& r) { r.peer.sendData(bytes(2)); }, INVALID, "Withdrawn", 0,
         "Failed(code=InvalidMessage, byPeer=false)"},
        {"end of stream", [](Receiver& r) { r.peer.endOutput(); }, "", "Withdrawn", 0, "ConnectionLost"},
    };
    for (const auto& c : cases) {
        for (const bool produced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (produced ? ", transfer produced" : ""));
            Receiver r;
            if (produced) r.admission->ignoreCancel();
            const auto offer = filesOffer({3});
            r.peer.send(offer);
            r.peer.sendPing();
            c.act(r);
            auto transfer = std::make_shared<test::MemoryInboundTransfer>(offer);
            // The decision answers only after the event has already settled the outcome, and the
            // transfer produced then is ended, not used.
            if (produced) r.admission->answerNow(admission::Decision::Accept{transfer});
            EXPECT_EQ(r.outcome(), c.outcome);
            EXPECT_EQ(r.sentUntilEnd(), c.sent);
            EXPECT_EQ(r.admission->decideEnded, produced ? Ended::Decided : Ended::Cancelled);
            EXPECT_EQ(static_cast<int>(r.admission->withdrawals.size()), produced ? 0 : c.withdrawals);
            if (produced) {
                EXPECT_EQ(transfer->log(), "end(" + c.transferEnd + ")");
            } else if (c.withdrawals > 0) {
                EXPECT_EQ(toString(r.admission->withdrawals.front()), c.transferEnd);
            }
        }
    }
}

// A sender Pause while deciding marks the session. The Accept, once made, lists no held items, and
// the transfer logs pausedBySender(true) right after held.
TEST(ReceiverDeciding, APauseWhileDecidingIsKeptForTheAccept) {
    Receiver r;
    const auto offer = filesOffer({3});
    r.peer.send(offer);
    r.peer.send(message::Pause{});
    EXPECT_TRUE(r.session->pauseMark());
    auto transfer = std::make_shared<test::MemoryInboundTransfer>(offer);
    r.admission->answerNow(admission::Decision::Accept{transfer});
    r.loop.idle();
    EXPECT_EQ(r.peer.expect<message::Accept>(), message::Accept{});
    EXPECT_EQ(transfer->log(), "held pausedBySender(true)");
    // Items may not start while the sender holds the transfer.
    r.peer.send(message::Item{0, 0});
    EXPECT_EQ(r.outcome(), "Failed(code=InvalidMessage, byPeer=false)");
}

// A decision answered before the cancel goes out as Accept first, then Cancel ends the transfer as
// Cancelled.
TEST(ReceiverDeciding, ADecisionFinishedBeforeALocalCancelWins) {
    Receiver r;
    const auto offer = filesOffer({3});
    r.peer.send(offer);
    auto transfer = std::make_shared<test::MemoryInboundTransfer>(offer);
    r.admission->answerNow(admission::Decision::Accept{transfer});
    r.session->cancel();
    EXPECT_EQ(r.outcome(), "Cancelled(byPeer=false)");
    EXPECT_EQ(r.sentUntilEnd(), "Accept(items=[]) Cancel");
    EXPECT_EQ(transfer->log(), "held pausedBySender(false) end(Cancelled(byPeer=false))");
}

// The admission's exception surfaces unchanged from running.result(); our end of the peer is still
// closed, and nothing is reported through unexpected.
TEST(ReceiverDeciding, AFailingDecisionEndsTheRunWithItsFailure) {
    Receiver r;
    r.admission->failWith(std::make_exception_ptr(std::runtime_error("ledger broke")));
    r.peer.send(filesOffer({3}));
    r.admission->answerNow(admission::Decision::Drop{});
    r.loop.finish(r.running);
    EXPECT_THROW(
        {
            try {
                (void)r.running.result();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "ledger broke");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(r.peer.ourEndClosed());
    EXPECT_TRUE(r.unexpected.empty());
}

// finished().wait() completes in every case. A failed decision leaves the run with a failure and
// no Ended state, even when a cancel came first.
TEST(ReceiverDeciding, ASessionTellsItHasFinishedWhateverWayItEnded) {
    struct Case {
        const char* name;
        bool cancelFirst;
        bool decisionFails;
        bool endedState;
    };
    const Case cases[] = {
        {"declined", false, false, true},
        {"decision failed", false, true, false},
        // The user's cancel waits for the session to be gone; a decision that fails meanwhile
        // ends the run without an Ended state.
        {"cancelled, then the decision failed", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        r.admission->ignoreCancel();
        if (c.decisionFails) r.admission->failWith(std::make_exception_ptr(std::runtime_error("ledger broke")));
        r.peer.send(filesOffer({3}));
        r.loop.idle();
        // The wait starts before any cancel, so it covers the whole way to the end.
        auto waiting = r.loop.start(r.session->finished().wait());
        if (c.cancelFirst) {
            r.session->cancel();
            r.loop.idle();
        }
        r.admission->answerNow(admission::Decision::Decline{message::DeclineReason::Rejected});
        r.peer.close();
        r.loop.finish(waiting);
        EXPECT_TRUE(r.running.done());
        EXPECT_EQ(r.running.failure() != nullptr, c.decisionFails);
        EXPECT_EQ(std::holds_alternative<ReceiverState::Ended>(r.state()), c.endedState);
    }
}

// A cancel from outside ends the run as cancelled whether or not the decision later produces a
// transfer. A late transfer is ended as ConnectionLost, and either way our end of the peer is
// closed.
TEST(ReceiverDeciding, CancelFromOutsideEndsAnAcceptNotHandedOnAsLost) {
    for (const bool produced : {false, true}) {
        SCOPED_TRACE(produced ? "decision produced a transfer" : "decision pending");
        Receiver r;
        if (produced) r.admission->ignoreCancel();
        const auto offer = filesOffer({3});
        r.peer.send(offer);
        r.running.cancel();
        r.loop.idle();
        auto transfer = std::make_shared<test::MemoryInboundTransfer>(offer);
        if (produced) r.admission->answerNow(admission::Decision::Accept{transfer});
        r.loop.finish(r.running);
        EXPECT_TRUE(test::endedCancelled(r.running));
        EXPECT_EQ(transfer->log(), produced ? "end(ConnectionLost)" : "");
        EXPECT_EQ(r.admission->decideEnded, produced ? Ended::Decided : Ended::Cancelled);
        EXPECT_TRUE(r.peer.ourEndClosed());
    }
}

}  // namespace
}  // namespace twn::core::receiver
