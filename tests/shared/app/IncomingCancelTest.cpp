// Cancelling an incoming transfer by hand: one that waits for its sender, one being received, one
// nobody knows, and one whose data cannot be deleted.

#include "IncomingFixture.hpp"

#include "core/admission/StorageException.hpp"
#include "support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace twn::shared::app::testing {
namespace {

using history::HistoryOutcome;

using Cancelling = TrustedSenderFixture;

TEST(IncomingCancel, AWaitingTransferIsCancelledItsDataDeletedAndRecorded) {
    Cancelling f;
    const auto offer = filesOffer(1, {10});
    (void)f.interrupted(offer, 4);
    ASSERT_FALSE(f.partialFiles().empty());

    EXPECT_TRUE(f.loop.runInRealTime(f.incoming.cancel(f.device.deviceId(), offer.transferId)));
    const auto entry = f.entryOf(f.device.deviceId(), offer.transferId);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->outcome, HistoryOutcome::Cancelled);
    EXPECT_EQ(entry->deviceName, "Phone");
    EXPECT_TRUE(f.partialFiles().empty());
    EXPECT_TRUE(f.loop.runInRealTime(f.incoming.ledger().inProgress()).empty());
    // Nothing is left to cancel a second time.
    EXPECT_FALSE(f.loop.runInRealTime(f.incoming.cancel(f.device.deviceId(), offer.transferId)));
}

TEST(IncomingCancel, ALiveTransferAnswersOnlyOnceItsSessionHasEndedAndRecordsItsOwnEnd) {
    Cancelling f;
    const auto offer = filesOffer(1, {10});
    auto sender = f.started(offer, 4);
    auto stream = f.incoming.ended();

    auto cancelling = f.loop.start(f.incoming.cancel(f.device.deviceId(), offer.transferId));
    EXPECT_EQ(sender->answer(), "Cancel");
    // The session reads on until its peer has gone: the answer waits for that end.
    f.loop.idle();
    EXPECT_FALSE(cancelling.done());
    sender->hangUp();
    f.loop.finishInRealTime(cancelling);
    EXPECT_TRUE(cancelling.result());
    // By the time the answer came the session had ended and written its entry.
    EXPECT_TRUE(f.incoming.active().value().empty());
    const auto entry = f.entryOf(f.device.deviceId(), offer.transferId);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->outcome, HistoryOutcome::Cancelled);
    auto pulling = f.loop.start(stream.next());
    f.loop.idle();
    ASSERT_TRUE(pulling.done());
    EXPECT_EQ(pulling.result()->outcome, admission::InboundOutcome(admission::InboundOutcome::Cancelled{false}));
    f.settle([&] { return f.partialFiles().empty(); });
}

/// A text transfer whose one item arrived and was handed to the interface, which holds it.
const message::Offer TEXT_OFFER{transferIdOf(1), {message::OfferItem{message::ItemKind::Text, 5, {}, {}, {}}}};

std::unique_ptr<Sender> textHeldByTheInterface(Cancelling& f) {
    f.delivery.hold();
    auto sender = std::make_unique<Sender>(f, f.device, twn::test::deviceHello("Sender"));
    sender->send(TEXT_OFFER);
    if (sender->answer() != "Accept(items=[])") throw std::runtime_error("the text was not accepted");
    sender->sendItem(0, 0, 5);
    f.settle([&] { return f.delivery.calls() == 1; });
    return sender;
}

TEST(IncomingCancel, ATransferWaitingForTheInterfaceToTakeItsTextEndsWhenCancelled) {
    Cancelling f;
    const message::Offer& offer = TEXT_OFFER;
    auto held = textHeldByTheInterface(f);
    Sender& sender = *held;

    // The interface has not answered; the user's cancel still ends the transfer.
    auto cancelling = f.loop.start(f.incoming.cancel(f.device.deviceId(), offer.transferId));
    EXPECT_EQ(sender.answer(), "Cancel");
    sender.hangUp();
    f.loop.finishInRealTime(cancelling);
    EXPECT_TRUE(cancelling.result());
    const auto entry = f.entryOf(f.device.deviceId(), offer.transferId);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->outcome, HistoryOutcome::Cancelled);
    // The interface answers later; the cancelled transfer takes nothing from it.
    f.delivery.release();
    f.loop.idle();
    EXPECT_TRUE(f.delivery.texts().empty());
}

TEST(IncomingCancel, ATransferWaitingForTheInterfaceToTakeItsTextEndsWhenTheSenderGoes) {
    struct Case {
        const char* name;
        bool cancels;
        HistoryOutcome recorded;
    };
    const Case cases[] = {{"the sender's Cancel", true, HistoryOutcome::Cancelled},
                          {"a dropped connection", false, HistoryOutcome::Interrupted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cancelling f;
        auto sender = textHeldByTheInterface(f);
        // The interface never answers; the session ends all the same.
        if (c.cancels) sender->send(message::Cancel{});
        sender->hangUp();
        EXPECT_EQ(f.endedEntry(TEXT_OFFER).outcome, c.recorded);
        f.delivery.release();
    }
}

TEST(IncomingCancel, AnUnknownTransferIsNotCancelledAndNothingChanges) {
    Cancelling f;
    const auto offer = filesOffer(1, {10});
    (void)f.interrupted(offer, 4);
    const auto before = f.entries();
    EXPECT_FALSE(f.loop.runInRealTime(f.incoming.cancel(f.device.deviceId(), transferIdOf(2))));
    EXPECT_FALSE(f.loop.runInRealTime(f.incoming.cancel(freshDevice().deviceId(), offer.transferId)));
    EXPECT_EQ(f.entries(), before);
    EXPECT_FALSE(f.partialFiles().empty());
}

TEST(IncomingCancel, AWaitingTransferIsRecordedCancelledEvenWhenItsDataCannotBeDeleted) {
    // Run as an unprivileged user (in a child process when root): a read-only partials folder
    // makes the deletion fail.
    const auto held = twn::test::asUnprivileged([] {
        Cancelling f;
        const auto offer = filesOffer(1, {10});
        (void)f.interrupted(offer, 4);
        if (::chmod(f.partials.c_str(), 0500) != 0) return false;
        bool failed = false;
        try {
            (void)f.loop.runInRealTime(f.incoming.cancel(f.device.deviceId(), offer.transferId));
        } catch (const core::admission::StorageException&) {
            failed = true;
        }
        ::chmod(f.partials.c_str(), 0700);
        const auto entry = f.entryOf(f.device.deviceId(), offer.transferId);
        const bool recorded = entry && entry->outcome == HistoryOutcome::Cancelled;
        // The record stays cancelled: what is left is an orphan for the next clean-up.
        const bool cancelled = f.loop.runInRealTime(f.incoming.ledger().inProgress()).empty();
        const bool leftOver = !f.partialFiles().empty();
        f.loop.runInRealTime(f.incoming.cleanUp());
        return failed && recorded && cancelled && leftOver && f.partialFiles().empty();
    });
    if (!held) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_TRUE(*held);
}

}  // namespace
}  // namespace twn::shared::app::testing
