// What waits for its sender, and forgetting a device: the `waiting` filter and order over the real
// ledger and live sessions, and `forgetDevice` deleting data but keeping the history.

#include "IncomingFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace twn::shared::app::testing {
namespace {

using history::HistoryOutcome;

struct Waiting : TrustedSenderFixture {
    /// The newest list `waiting` gives without time moving.
    std::vector<admission::InboundRecord> latest() {
        std::optional<std::vector<admission::InboundRecord>> last;
        for (;;) {
            auto pulling = loop.start(stream.next());
            loop.idle();
            if (!pulling.done()) {
                pulling.cancel();
                loop.idle();
                break;
            }
            last = *pulling.result();
        }
        if (!last) throw std::runtime_error("waiting gave no list");
        return *last;
    }
    std::vector<message::TransferId> latestIds() {
        std::vector<message::TransferId> ids;
        for (const auto& record : latest()) ids.push_back(record.transferId());
        return ids;
    }

    [[nodiscard]] bool holdsDataOf(const message::TransferId& id) const {
        // Partial file names start with the transfer key of this fixture's trusted device; data
        // from other devices never matches.
        const auto prefix = files::FileInboundStorage::transferKey(device.deviceId(), id);
        const auto names = partialFiles();
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& name) { return name.starts_with(prefix); });
    }

    core::async::Stream<std::vector<admission::InboundRecord>> stream = incoming.waiting();
};

TEST(IncomingWaiting, ListsHeldOrPausedTransfersNotBeingReceivedNewestFirst) {
    Waiting f;
    auto& ledger = f.incoming.ledger();
    const auto other = freshDevice().deviceId();
    const auto start = f.now;
    // Sets the clock to a fixed offset from the start, so the transfers are stamped at 1000, 3000,
    // 4000 and 5000 ms; the notification and completed transfers reuse 4000.
    const auto at = [&](std::int64_t offset) { f.now = start + offset; };

    const auto held = filesOffer(1, {10});
    at(1000);
    (void)f.loop.runInRealTime(ledger.accepted(other, held));
    f.loop.runInRealTime(ledger.stillReceiving(other, held, 5));

    const auto pausedEmpty = filesOffer(2, {10});
    at(3000);
    (void)f.loop.runInRealTime(ledger.accepted(other, pausedEmpty));
    EXPECT_TRUE(f.loop.runInRealTime(ledger.pauseHere(other, pausedEmpty.transferId, true)));

    const auto emptyUnpaused = filesOffer(3, {10});
    at(4000);
    (void)f.loop.runInRealTime(ledger.accepted(other, emptyUnpaused));

    message::Offer notifications{transferIdOf(4),
                                 {message::OfferItem{message::ItemKind::Notification, 20, {}, {}, {}}}};
    (void)f.loop.runInRealTime(ledger.accepted(other, notifications));
    f.loop.runInRealTime(ledger.stillReceiving(other, notifications, 20));

    const auto completed = filesOffer(5, {10});
    (void)f.loop.runInRealTime(ledger.accepted(other, completed));
    f.loop.runInRealTime(ledger.ended(other, completed, admission::InboundOutcome::Completed{}, 10));

    // The empty unpaused transfer is left out, as are the notification transfer, even though it
    // holds data, and the completed one. The paused transfer from 3000 comes before the held one
    // from 1000.
    EXPECT_EQ(f.latestIds(), (std::vector<message::TransferId>{pausedEmpty.transferId, held.transferId}));

    // A transfer being received right now is not waiting, whatever it holds; once its connection is
    // lost it is, and it is the newest.
    const auto live = filesOffer(6, {10});
    at(5000);
    auto sender = f.started(live, 4);
    // Data recorded for the live transfer does not put it on the list while its session runs.
    f.loop.runInRealTime(ledger.stillReceiving(f.device.deviceId(), live, 4));
    EXPECT_EQ(f.latestIds(), (std::vector<message::TransferId>{pausedEmpty.transferId, held.transferId}));
    sender->hangUp();
    // Waits for the session to end and its entry to be written. The lost transfer, stamped at
    // 5000, then leads the list.
    f.settle([&] { return f.incoming.active().value().empty() && f.entryOf(f.device.deviceId(), live.transferId); });
    EXPECT_EQ(f.latestIds(),
              (std::vector<message::TransferId>{live.transferId, pausedEmpty.transferId, held.transferId}));
}

TEST(IncomingWaiting, PauseAndResumeAnswerWhetherTheLedgerHoldsTheTransfer) {
    Waiting f;
    const auto offer = filesOffer(1, {10});
    (void)f.interrupted(offer, 4);
    // Pause and resume flip `pausedHere` on the one waiting record. An unknown transfer id or an
    // unknown device gives false.
    EXPECT_TRUE(f.loop.runInRealTime(f.incoming.pause(f.device.deviceId(), offer.transferId)));
    EXPECT_TRUE(f.latest().at(0).pausedHere);
    EXPECT_TRUE(f.loop.runInRealTime(f.incoming.resume(f.device.deviceId(), offer.transferId)));
    EXPECT_FALSE(f.latest().at(0).pausedHere);
    EXPECT_FALSE(f.loop.runInRealTime(f.incoming.pause(f.device.deviceId(), transferIdOf(9))));
    EXPECT_FALSE(f.loop.runInRealTime(f.incoming.resume(freshDevice().deviceId(), offer.transferId)));
}

TEST(IncomingWaiting, ForgettingADeviceDeletesWhatWaitsButKeepsItsHistoryAndLeavesALiveTransferAlone) {
    Waiting f;
    const auto waitingOffer = filesOffer(1, {10});
    (void)f.interrupted(waitingOffer, 4);
    ASSERT_EQ(f.latest().size(), 1U);
    ASSERT_TRUE(f.holdsDataOf(waitingOffer.transferId));

    // Of another size, so that it takes over nothing of the waiting one.
    const auto liveOffer = filesOffer(2, {12});
    auto live = f.started(liveOffer, 3);
    f.settle([&] { return f.holdsDataOf(liveOffer.transferId); });

    // The trust store's forget callback runs the engine's forgetDevice.
    f.loop.runInRealTime(f.trust.forget(f.device.deviceId()));
    EXPECT_TRUE(f.latest().empty());
    EXPECT_FALSE(f.holdsDataOf(waitingOffer.transferId));
    EXPECT_TRUE(f.holdsDataOf(liveOffer.transferId)) << "a live transfer's data is left to its own end";
    EXPECT_EQ(f.incoming.active().value().size(), 1U);
    const auto kept = f.entryOf(f.device.deviceId(), waitingOffer.transferId);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->outcome, HistoryOutcome::Interrupted);
    EXPECT_EQ(kept->deviceName, "Phone");

    // The live transfer goes on to its end, now under the name its sender announced.
    live->sendData(bytesOf(9));
    live->send(message::ItemDone{0});
    EXPECT_EQ(live->answer(), "Complete");
    live->hangUp();
    f.settle([&] { return f.entryOf(f.device.deviceId(), liveOffer.transferId).has_value(); });
    // The device is no longer in the trust store, so the entry takes the announced name "Sender"
    // instead of "Phone".
    EXPECT_EQ(f.entryOf(f.device.deviceId(), liveOffer.transferId)->deviceName, "Sender");
}

}  // namespace
}  // namespace twn::shared::app::testing
