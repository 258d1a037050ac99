// The history of received transfers as the real sessions end them: completed, interrupted with and
// without a pause (and the pause running out), and a resuming offer the sender withdraws.

#include "IncomingFixture.hpp"

#include "shared/app/RecordingAdmission.hpp"
#include "support/ControlledAdmission.hpp"

#include <gtest/gtest.h>

#include <future>

namespace twn::shared::app::testing {
namespace {

using history::HistoryOutcome;

struct Lifecycle : TrustedSenderFixture {
    /// The next ended transfer, or none when nothing is there without time moving.
    std::optional<IncomingTransfers::Ended> nextEnded() {
        // Starts one pull and lets the loop idle, so an ended transfer that is already queued
        // completes it. Otherwise the pull is cancelled and the loop idled again, so it has wound
        // down before the next pull starts.
        auto pulling = loop.start(stream.next());
        loop.idle();
        if (!pulling.done()) {
            pulling.cancel();
            loop.idle();
            return std::nullopt;
        }
        return pulling.result();
    }

    // Subscribed while the fixture is built, before any transfer can end.
    core::async::Stream<IncomingTransfers::Ended> stream = incoming.ended();
};

TEST(IncomingHistory, ACompletedTransferIsRecordedUnderTheTrustedNameAndPublishedOnce) {
    Lifecycle f;
    const auto offer = filesOffer(1, {5, 3});
    {
        // The sender announces itself as "Announced", but the entry carries the trusted name.
        // Closing the block destroys the Sender, so its connection is closed before the test waits
        // for the entry.
        Sender sender(f, f.device, twn::test::deviceHello("Announced"));
        sender.send(offer);
        ASSERT_EQ(sender.answer(), "Accept(items=[])");
        sender.sendItem(0, 0, 5);
        sender.sendItem(1, 0, 3);
        EXPECT_EQ(sender.answer(), "Complete");
    }
    const auto entry = f.endedEntry(offer);
    EXPECT_EQ(entry.outcome, HistoryOutcome::Completed);
    EXPECT_EQ(entry.direction, history::Direction::Received);
    EXPECT_EQ(entry.deviceName, "Phone");
    EXPECT_EQ(f.entries().size(), 1U);
    // The accepted offer noted the sender's platform.
    EXPECT_EQ(f.trust.devices().value().at(0).platform, std::optional<std::string>(message::Hello::THIS_PLATFORM));

    // Exactly one ended transfer is published, so the second pull finds nothing.
    const auto ended = f.nextEnded();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->sender, f.device.deviceId());
    EXPECT_EQ(ended->offer, offer);
    EXPECT_EQ(ended->deviceName, "Phone");
    EXPECT_TRUE(std::holds_alternative<admission::InboundOutcome::Completed>(ended->outcome));
    EXPECT_FALSE(f.nextEnded());
    EXPECT_TRUE(f.unexpected.empty());
}

TEST(IncomingHistory, QuickTransfersEachPublishTheirEndInOrderEvenWhenNobodyCollectsMeanwhile) {
    Lifecycle f;
    const std::vector<message::Offer> offers{filesOffer(1, {2}), filesOffer(2, {3}), filesOffer(3, {4})};
    for (const auto& offer : offers) {
        // Each Sender hangs up at the end of its iteration while nothing pulls the stream, so all
        // three ends queue up.
        Sender sender(f, f.device, twn::test::deviceHello("Sender"));
        sender.send(offer);
        ASSERT_EQ(sender.answer(), "Accept(items=[])");
        sender.sendItem(0, 0, offer.items[0].size);
        ASSERT_EQ(sender.answer(), "Complete");
    }
    f.settle([&] { return f.entries().size() == offers.size() && f.incoming.active().value().empty(); });
    // The ends are pulled back in the order the transfers were sent.
    for (const auto& offer : offers) {
        const auto ended = f.nextEnded();
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->offer.transferId, offer.transferId);
    }
    EXPECT_FALSE(f.nextEnded());
}

TEST(IncomingHistory, ALostConnectionReadsPausedWhileHeldHereAndInterruptedOnceItExpires) {
    Lifecycle f;
    const auto offer = filesOffer(1, {10});
    auto sender = f.started(offer, 4);
    // Pausing a live transfer sends its sender a Pause. Losing the connection afterwards leaves it
    // Paused in the history, with its partial data kept.
    EXPECT_TRUE(f.loop.runInRealTime(f.incoming.pause(f.device.deviceId(), offer.transferId)));
    EXPECT_EQ(sender->answer(), "Pause");
    sender->hangUp();

    EXPECT_EQ(f.endedEntry(offer).outcome, HistoryOutcome::Paused);
    EXPECT_FALSE(f.nextEnded()) << "a lost connection leaves the transfer waiting, not ended";
    EXPECT_FALSE(f.partialFiles().empty());

    // Not yet expired: nothing changes.
    f.loop.runInRealTime(f.incoming.expire());
    EXPECT_EQ(f.entryOf(f.device.deviceId(), offer.transferId)->outcome, HistoryOutcome::Paused);

    // PAUSED_LIFETIME converted to milliseconds, plus 1 ms, puts `now` just past the pause's end.
    // Expire then turns the entry Interrupted, deletes the partial and empties the ledger.
    f.now += std::chrono::milliseconds(admission::InboundLedger::PAUSED_LIFETIME).count() + 1;
    f.loop.runInRealTime(f.incoming.expire());
    EXPECT_EQ(f.entryOf(f.device.deviceId(), offer.transferId)->outcome, HistoryOutcome::Interrupted);
    EXPECT_TRUE(f.partialFiles().empty());
    EXPECT_TRUE(f.loop.runInRealTime(f.incoming.ledger().inProgress()).empty());
}

TEST(IncomingHistory, ALostConnectionWithoutAPauseReadsInterruptedAtOnce) {
    Lifecycle f;
    const auto offer = filesOffer(1, {10});
    auto sender = f.started(offer, 4);
    // Idling first lets the receiver take the sent bytes before the connection goes.
    f.loop.idle();
    sender->hangUp();
    EXPECT_EQ(f.endedEntry(offer).outcome, HistoryOutcome::Interrupted);
    EXPECT_FALSE(f.nextEnded());
}

TEST(IncomingHistory, ASenderThatWithdrawsItsResumingOfferLeavesItCancelled) {
    Lifecycle f;
    const auto offer = filesOffer(1, {10});
    ASSERT_EQ(f.interrupted(offer, 4).outcome, HistoryOutcome::Interrupted);

    // The file thread is held, so the resuming offer is still being decided when its Cancel comes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The pool has one thread, so this job blocks all file work until `release` is set, and the
    // resuming offer is still undecided when its Cancel arrives.
    asio::post(f.pool, [released] { released.wait(); });
    Sender again(f, f.device, twn::test::deviceHello("Sender"));
    again.send(offer);
    again.send(message::Cancel{});
    f.loop.idle();
    release.set_value();
    // The single entry moves from Interrupted to Cancelled and keeps the trusted name.
    f.settle([&] { return f.entryOf(f.device.deviceId(), offer.transferId)->outcome == HistoryOutcome::Cancelled; });
    EXPECT_EQ(f.entries().size(), 1U);
    EXPECT_EQ(f.entries().at(0).deviceName, "Phone");
}

TEST(IncomingHistory, ANewTransferThatTakesOverAllOfAnInterruptedOnesDataRemovesItsEntry) {
    Lifecycle f;
    const auto first = filesOffer(1, {10});
    ASSERT_EQ(f.interrupted(first, 4).outcome, HistoryOutcome::Interrupted);

    // The same file offered again under a new transfer id: its partial moves over.
    const auto second = filesOffer(2, {10});
    Sender sender(f, f.device, twn::test::deviceHello("Sender"));
    sender.send(second);
    const auto accept = sender.answer();
    // Offer 2 carries the same single 10-byte file, so the 4 bytes already held are offered back
    // at offset 4. Taking them over removes the first transfer's entry before the new transfer
    // completes.
    EXPECT_NE(accept.find("HeldPartial(index=0, offset=4"), std::string::npos) << accept;
    EXPECT_FALSE(f.entryOf(f.device.deviceId(), first.transferId));
    // Only the remaining six bytes are sent.
    sender.sendItem(0, 4, 10);
    EXPECT_EQ(sender.answer(), "Complete");
    sender.hangUp();
    EXPECT_EQ(f.endedEntry(second).outcome, HistoryOutcome::Completed);
    EXPECT_EQ(f.entries().size(), 1U);
}

TEST(IncomingHistory, DeclinedOffersWriteNothingAndABlockedSenderCannotResume) {
    Lifecycle f;
    const auto offer = filesOffer(1, {10});
    ASSERT_EQ(f.interrupted(offer, 4).outcome, HistoryOutcome::Interrupted);
    const auto before = f.entries();

    // Blocked: its recorded transfer may not go on.
    EXPECT_TRUE(f.loop.runInRealTime(f.trust.setBlocked(f.device.deviceId(), true)));
    {
        Sender again(f, f.device, twn::test::deviceHello("Sender"));
        again.send(offer);
        // rfind at position 0 checks that the answer begins with "Decline(".
        EXPECT_EQ(again.answer().rfind("Decline(", 0), 0U);
    }
    // A stranger while only known devices may send.
    f.knownDevicesOnly = true;
    const auto stranger = freshDevice();
    {
        Sender sender(f, stranger, twn::test::deviceHello("Stranger"));
        sender.send(filesOffer(2, {3}));
        EXPECT_EQ(sender.answer().rfind("Decline(", 0), 0U);
    }
    // Waits for both declined sessions to end before the history is compared.
    f.settle([&] { return f.incoming.active().value().empty(); });
    f.loop.idle();
    EXPECT_EQ(f.entries(), before);
    EXPECT_FALSE(f.nextEnded());
}

// The withdrawal rule on its own, over the real history: only an unfinished entry changes.
TEST(IncomingHistory, AWithdrawalChangesOnlyAnUnfinishedEntry) {
    // Each case records an entry under "Old name", or none, then calls `withdrawn` directly with a
    // peer built from the device's key. The cases expect Interrupted and Paused entries to take
    // the withdrawal's outcome, Completed to stay, no entry to be created where none was, and the
    // name to remain unchanged.
    struct Case {
        const char* name;
        std::optional<HistoryOutcome> before;
        admission::InboundOutcome withdrawal;
        std::optional<HistoryOutcome> after;
    };
    const Case cases[] = {
        {"interrupted, sender cancels", HistoryOutcome::Interrupted, admission::InboundOutcome::Cancelled{true},
         HistoryOutcome::Cancelled},
        {"paused, sender fails", HistoryOutcome::Paused,
         admission::InboundOutcome::Failed{message::ErrorCode::Storage, true}, HistoryOutcome::Failed},
        {"completed stays", HistoryOutcome::Completed, admission::InboundOutcome::Cancelled{true},
         HistoryOutcome::Completed},
        {"no entry, none written", std::nullopt, admission::InboundOutcome::Cancelled{true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This is the plain fixture, so the device is not in the trust store and only the recorded
        // name can appear.
        IncomingFixture f;
        const auto device = freshDevice();
        const auto offer = filesOffer(1, {10});
        if (c.before) {
            f.loop.runInRealTime(
                f.history.record(history::Direction::Received, device.deviceId(), "Old name", offer, *c.before, f.now));
        }
        RecordingAdmission admission(std::make_shared<twn::test::ControlledAdmission>(), f.incoming);
        const auto peer =
            core::channel::Peer::fromPublicKey(core::crypto::platformCryptoProvider(), device.publicKey().bytes());
        f.loop.runInRealTime(admission.withdrawn(peer, offer, c.withdrawal));
        const auto entry = f.entryOf(device.deviceId(), offer.transferId);
        ASSERT_EQ(entry.has_value(), c.after.has_value());
        if (entry) {
            EXPECT_EQ(entry->outcome, *c.after);
            EXPECT_EQ(entry->deviceName, "Old name");
        }
    }
}

}  // namespace
}  // namespace twn::shared::app::testing
