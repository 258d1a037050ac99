// One decision at a time per transfer: supersession of a live session, claims of deciding sessions
// and of `ifIdle`/`cancel` work, the user's cancel, what the server publishes, and `onDeclined`.

#include "InboundServerFixture.hpp"

#include "core/async/Signal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace twn::core::receiver {
namespace {

using namespace std::chrono_literals;

// A server fixture with one sender device. Each offer opens a new Dialer held by unique_ptr, so
// references already returned stay valid as the vector grows. gate keeps ifIdle work open until
// the test completes it, and workRan and whenIdleRan count which callbacks actually started.
struct OneSender : ServerFixture {
    /// A new connection of `device` offers `offer`.
    Dialer& offer(const message::Offer& offered, const char* address = "192.0.2.1") {
        dialers.push_back(std::make_unique<Dialer>(*this, device, address));
        dialers.back()->send(offered);
        return *dialers.back();
    }

    /// `server.ifIdle` for the transfer, its work waiting for `gate`; `ran` tells whether it started.
    async::TaskHandle<bool> ifIdle(const message::Offer& offered) {
        // The work counts its start, then waits on gate, so the transfer stays claimed until the
        // test completes gate.
        auto work = [this]() -> asio::awaitable<void> {
            ++workRan;
            co_await gate.wait();
        };
        auto task = loop.start(server.ifIdle(device.deviceId(), offered.transferId, work));
        // Running the loop until nothing is ready means the returned task has either finished or
        // is blocked.
        loop.idle();
        return task;
    }

    async::TaskHandle<std::shared_ptr<ReceiverSession>> cancel(const message::Offer& offered) {
        // whenIdle counts its run; it runs only when cancel finds no session for the transfer.
        auto whenIdle = [this]() -> asio::awaitable<void> {
            ++whenIdleRan;
            co_return;
        };
        auto task = loop.start(server.cancel(device.deviceId(), offered.transferId, whenIdle));
        loop.idle();
        return task;
    }

    channel::DeviceIdentity device = freshDevice();
    std::vector<std::unique_ptr<Dialer>> dialers;
    async::Signal gate;
    int workRan = 0;
    int whenIdleRan = 0;
};

TEST(InboundServerDecisions, OnlyOffersWithSomethingButNotificationsAreForTheUser) {
    // isForTheUser holds if any item is a file or text; offers of notifications alone, or with no
    // items, are not for the user.
    const message::OfferItem file{message::ItemKind::File, 1, "a", std::nullopt, std::nullopt};
    const message::OfferItem text{message::ItemKind::Text, 1, {}, {}, {}};
    const message::OfferItem notification{message::ItemKind::Notification, 2, {}, {}, {}};
    EXPECT_TRUE(isForTheUser({transferIdOf(1), {file}}));
    EXPECT_TRUE(isForTheUser({transferIdOf(1), {text}}));
    EXPECT_TRUE(isForTheUser({transferIdOf(1), {notification, file}}));
    EXPECT_FALSE(isForTheUser({transferIdOf(1), {notification}}));
    EXPECT_FALSE(isForTheUser({transferIdOf(1), {}}));
}

TEST(InboundServerDecisions, SupersessionAtMostOncePerInterval) {
    OneSender f;
    const auto offered = fileOffer(1);
    Dialer& first = f.offer(offered);
    // The first connection is accepted; a second offer of the same transfer from another address
    // closes it, ends it with ConnectionLost and asks admission again.
    const auto firstTransfer = f.admission->accept(f.admission->last());
    f.loop.idle();
    ASSERT_EQ(first.answerText(), "Accept(items=[])");

    // The same transfer again from a new connection: the old one is closed and cleaned up first.
    Dialer& second = f.offer(offered, "192.0.2.2");
    EXPECT_TRUE(first.closedByServer());
    EXPECT_EQ(toString(*firstTransfer->ended()), "ConnectionLost");
    ASSERT_EQ(f.admission->count(), 2U);
    (void)f.admission->accept(f.admission->last());
    f.loop.idle();
    EXPECT_EQ(second.answerText(), "Accept(items=[])");

    // A third within the interval is dropped; the second goes on.
    f.loop.advance(InboundServer::SUPERSESSION_INTERVAL - 1ms);
    Dialer& third = f.offer(offered, "192.0.2.3");
    EXPECT_EQ(third.answerText(), "end");
    EXPECT_EQ(f.admission->count(), 2U);
    EXPECT_FALSE(second.closedByServer());
    EXPECT_EQ(f.server.liveTransferCount(), 1);

    // Once the interval has passed, a newer connection may supersede again.
    f.loop.advance(1ms);
    Dialer& fourth = f.offer(offered, "192.0.2.4");
    EXPECT_TRUE(second.closedByServer());
    ASSERT_EQ(f.admission->count(), 3U);
    (void)f.admission->accept(f.admission->last());
    f.loop.idle();
    EXPECT_EQ(fourth.answerText(), "Accept(items=[])");
    EXPECT_EQ(f.server.liveTransferCount(), 1);
}

TEST(InboundServerDecisions, SecondOfferWhileDecidingIsDroppedAndCancelDeclinesTheFirst) {
    OneSender f;
    const auto offered = fileOffer(1);
    // While the first offer is still deciding, a second of the same transfer gets "end" without
    // reaching admission or onDeclined.
    Dialer& first = f.offer(offered);
    Dialer& second = f.offer(offered, "192.0.2.2");
    EXPECT_EQ(second.answerText(), "end");
    EXPECT_EQ(f.admission->count(), 1U);
    EXPECT_TRUE(f.declined.empty());

    // A deciding transfer is not idle, so ifIdle answers false at once and its work never starts.
    auto idle = f.ifIdle(offered);
    ASSERT_TRUE(idle.done());
    EXPECT_FALSE(idle.result());
    EXPECT_EQ(f.workRan, 0);

    // cancel returns the deciding session without running whenIdle, and that session declines its
    // offer with reason Cancelled.
    auto cancelling = f.cancel(offered);
    ASSERT_TRUE(cancelling.done());
    EXPECT_NE(cancelling.result(), nullptr);
    EXPECT_EQ(f.whenIdleRan, 0);
    EXPECT_EQ(first.answerText(), "Decline(reason=Cancelled)");
    first.hangUp();
    // After the hang-up, the admission call ends as Cancelled and onDeclined reports the reason
    // and the sender's device.
    EXPECT_EQ(f.admission->call(0).ended, test::ControlledAdmission::Ended::Cancelled);
    ASSERT_EQ(f.declined.size(), 1U);
    EXPECT_EQ(f.declined[0].reason, message::DeclineReason::Cancelled);
    EXPECT_EQ(f.declined[0].sender, f.device.deviceId());

    // The claim went with the decision.
    auto afterwards = f.ifIdle(offered);
    EXPECT_EQ(f.workRan, 1);
    f.gate.complete();
    f.loop.idle();
    EXPECT_TRUE(afterwards.result());
}

TEST(InboundServerDecisions, IfIdleWorkHoldsTheTransferAgainstOffersAndCancel) {
    OneSender f;
    const auto offered = fileOffer(1);
    // ifIdle work of the transfer keeps its claim while it runs: further ifIdle calls answer
    // false, new offers get "end" without admission, and cancel waits.
    auto working = f.ifIdle(offered);
    EXPECT_EQ(f.workRan, 1);
    EXPECT_FALSE(working.done());

    // Other work of the same transfer is refused; another transfer is not held.
    auto other = f.ifIdle(offered);
    ASSERT_TRUE(other.done());
    EXPECT_FALSE(other.result());

    Dialer& dropped = f.offer(offered);
    EXPECT_EQ(dropped.answerText(), "end");
    EXPECT_EQ(f.admission->count(), 0U);

    auto cancelling = f.cancel(offered);
    EXPECT_FALSE(cancelling.done());
    EXPECT_EQ(f.whenIdleRan, 0);

    // Completing the work releases the claim; the waiting cancel then finds the transfer idle,
    // runs whenIdle and returns null.
    f.gate.complete();
    f.loop.idle();
    ASSERT_TRUE(working.done());
    EXPECT_TRUE(working.result());
    ASSERT_TRUE(cancelling.done());
    EXPECT_EQ(cancelling.result(), nullptr);
    EXPECT_EQ(f.whenIdleRan, 1);

    // With the claim released, a new offer reaches admission again.
    Dialer& later = f.offer(offered, "192.0.2.2");
    EXPECT_EQ(f.admission->count(), 1U);
    (void)later;
}

TEST(InboundServerDecisions, LiveTransferIsNotIdleAndCancelReachesItsSession) {
    OneSender f;
    const auto offered = fileOffer(1);
    Dialer& sender = f.offer(offered);
    const auto transfer = f.admission->accept(f.admission->last());
    f.loop.idle();
    ASSERT_EQ(sender.answerText(), "Accept(items=[])");

    // An accepted session is live, so ifIdle is refused.
    auto idle = f.ifIdle(offered);
    ASSERT_TRUE(idle.done());
    EXPECT_FALSE(idle.result());

    // cancel reaches the live session, which sends Cancel; after the 10s closing limit it ends as
    // Cancelled(byPeer=false) and is not reported declined.
    auto cancelling = f.cancel(offered);
    ASSERT_TRUE(cancelling.done());
    ASSERT_NE(cancelling.result(), nullptr);
    EXPECT_EQ(sender.answerText(), "Cancel");
    f.loop.advance(10s);  // the closing exchange's own limit
    EXPECT_EQ(toString(*transfer->ended()), "Cancelled(byPeer=false)");
    EXPECT_EQ(f.server.liveTransferCount(), 0);
    EXPECT_TRUE(f.declined.empty());

    // The transfer is idle once its session has ended.
    auto afterwards = f.ifIdle(offered);
    EXPECT_EQ(f.workRan, 1);
    f.gate.complete();
    f.loop.idle();
    EXPECT_TRUE(afterwards.result());
}

TEST(InboundServerDecisions, ATransferWhoseConnectionIsGoneIsWaitedForUntilItsEnd) {
    // A sender killed mid-transfer and started again offers anew while the receiver is still ending
    // the first conversation (storing the partial's last bytes and its record): taking that partial
    // over must not depend on which of the two is faster, nor may an end that hangs hold it forever.
    struct Case {
        const char* name;
        bool endFinishes;
        bool idle;
    };
    // After the sender hangs up, the session's end is held by endGate. ifIdle waits up to
    // ENDING_WAIT for it. If the end finishes inside the wait, the work runs and ifIdle answers
    // true; if the wait runs out first, ifIdle answers false without running the work.
    const Case cases[] = {
        {"the end finishes inside the wait", true, true},
        {"the end outlasts the wait", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneSender f;
        const auto offered = fileOffer(1);
        Dialer& sender = f.offer(offered);
        async::Signal endGate;
        const auto transfer = f.admission->accept(f.admission->last());
        transfer->gateEnd(endGate);
        f.loop.idle();
        ASSERT_EQ(sender.answerText(), "Accept(items=[])");

        sender.hangUp();
        auto idle = f.ifIdle(offered);
        EXPECT_FALSE(idle.done()) << "answered while the session was still ending";
        // One second short of ENDING_WAIT, ifIdle must still be waiting in both rows.
        f.loop.advance(InboundServer::ENDING_WAIT - 1s);
        EXPECT_FALSE(idle.done());
        if (c.endFinishes) {
            endGate.complete();
            f.loop.idle();
        } else {
            f.loop.advance(1s);
        }
        EXPECT_EQ(f.workRan, c.idle ? 1 : 0);
        // Both gates are completed so that every task can finish before the result is read; the
        // session ends as ConnectionLost in either row.
        f.gate.complete();
        endGate.complete();
        f.loop.idle();
        ASSERT_TRUE(idle.done());
        EXPECT_EQ(idle.result(), c.idle);
        EXPECT_EQ(toString(*transfer->ended()), "ConnectionLost");
    }
}

TEST(InboundServerDecisions, CancelOfAnIdleTransferRunsWhenIdle) {
    OneSender f;
    // With no session for the transfer, cancel runs whenIdle at once and returns null.
    auto cancelling = f.cancel(fileOffer(1));
    ASSERT_TRUE(cancelling.done());
    EXPECT_EQ(cancelling.result(), nullptr);
    EXPECT_EQ(f.whenIdleRan, 1);
}

TEST(InboundServerDecisions, OnDeclinedOnlyForAnOfferDeclinedAfterItsDecision) {
    struct Case {
        const char* name;
        std::optional<admission::Decision> decision;  // none: the offer reader declines it before any decision
        bool reported;
    };
    // Only a Decline from admission reaches onDeclined. Failed and Drop decisions do not, and
    // neither does an offer the reader rejects before any decision.
    const Case cases[] = {
        {"declined by the admission",
         admission::Decision{admission::Decision::Decline{message::DeclineReason::NotAllowed}}, true},
        {"refused with an error", admission::Decision{admission::Decision::Failed{message::ErrorCode::Storage}}, false},
        {"dropped", admission::Decision{admission::Decision::Drop{}}, false},
        {"declined by the offer reader", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneSender f;
        f.dialers.push_back(std::make_unique<Dialer>(f, f.device, "192.0.2.1"));
        Dialer& sender = *f.dialers.back();
        if (c.decision) {
            sender.send(fileOffer(1));
            test::ControlledAdmission::answer(f.admission->last(), *c.decision);
        } else {
            // A valid offer is encoded, then its item kind "file" (6 bytes with quotes) is
            // replaced by an unknown kind, so the offer reader declines it before admission.
            auto text = message::ControlMessageCodec::encode(message::ControlMessage{fileOffer(1)});
            std::string plaintext(text.begin(), text.end());
            plaintext.replace(plaintext.find("\"file\""), 6, "\"hologram\"");
            sender.sendText(plaintext);
        }
        // Ten seconds lets each connection's closing exchange finish before the reports are
        // counted.
        f.loop.advance(10s);
        ASSERT_EQ(f.declined.size(), c.reported ? 1U : 0U);
        if (c.reported) {
            EXPECT_EQ(f.declined[0].reason, message::DeclineReason::NotAllowed);
            EXPECT_EQ(f.declined[0].offer, fileOffer(1));
        }
    }
}

TEST(InboundServerDecisions, AcceptedTransferIsNotReportedDeclined) {
    OneSender f;
    Dialer& sender = f.offer(fileOffer(1, 3));
    const auto transfer = f.admission->accept(f.admission->last());
    f.loop.idle();
    ASSERT_EQ(sender.answerText(), "Accept(items=[])");
    // A Cancel from the sender after acceptance ends the session as Cancelled(byPeer=true) and is
    // not reported as declined.
    sender.send(message::Cancel{});
    f.loop.advance(10s);
    EXPECT_EQ(toString(*transfer->ended()), "Cancelled(byPeer=true)");
    EXPECT_TRUE(f.declined.empty());
}

TEST(InboundServerDecisions, PublishesUserTransfersAndCountsOnlyAcceptedOnes) {
    OneSender f;
    Dialer& files = f.offer(fileOffer(1));
    (void)f.admission->accept(f.admission->last());
    Dialer& notification = f.offer(notificationOffer(2), "192.0.2.2");
    (void)f.admission->accept(f.admission->last());
    Dialer& deciding = f.offer(fileOffer(3), "192.0.2.3");
    // This connection is established but sends no offer, so it must not appear in transfers().
    Dialer& waiting = *f.dialers.emplace_back(std::make_unique<Dialer>(f, f.device, "192.0.2.4"));
    ASSERT_TRUE(waiting.established());
    f.loop.idle();

    // Only the accepted file transfer counts as live; the accepted notification transfer is
    // neither counted nor listed.
    EXPECT_EQ(f.server.liveTransferCount(), 1);
    EXPECT_EQ(f.server.pausedTransferCount(), 0);
    const auto shown = f.server.transfers().value();
    ASSERT_EQ(shown.size(), 2U);  // the accepted files and the files being decided
    EXPECT_EQ(*std::get<ReceiverState::Receiving>(shown[0]->state().value()).offer, fileOffer(1));
    EXPECT_EQ(std::get<ReceiverState::Deciding>(shown[1]->state().value()).offer, fileOffer(3));

    ASSERT_EQ(files.answerText(), "Accept(items=[])");
    // Pause moves the transfer from the live count to the paused count, and Resume moves it back.
    files.send(message::Pause{});
    EXPECT_EQ(f.server.liveTransferCount(), 0);
    EXPECT_EQ(f.server.pausedTransferCount(), 1);
    files.send(message::Resume{});
    EXPECT_EQ(f.server.liveTransferCount(), 1);

    // An ended session leaves the list and the counts.
    files.send(message::Cancel{});
    f.loop.advance(10s);
    EXPECT_EQ(f.server.liveTransferCount(), 0);
    EXPECT_EQ(f.server.transfers().value().size(), 1U);
    (void)notification;
    (void)deciding;
}

}  // namespace
}  // namespace twn::core::receiver
