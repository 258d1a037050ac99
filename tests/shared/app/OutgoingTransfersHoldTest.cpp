// The user's holds of sends kept in the held-sends document: noted while the user holds, never for
// the peer's hold alone, shown in the history after a restart, ended by the pause limit, and taken
// over by a new send of the same files.

#include "OutgoingFixture.hpp"

#include <filesystem>

namespace twn::shared::app::testing {
namespace {

// Accepts, holds the transfer from its side, then reads on.
asio::awaitable<void> acceptAndPause(FakeDevice::Channel channel, std::shared_ptr<FakeDevice::Link> link) {
    // An empty result means no control message came, such as the offer, so the script stops there.
    if (!co_await FakeDevice::nextControl(channel, link)) co_return;
    message::ControlMessage accept = message::Accept{};
    co_await FakeDevice::send(channel, std::move(accept));
    message::ControlMessage pause = message::Pause{};
    co_await FakeDevice::send(channel, std::move(pause));
    // After its own Pause the device keeps reading, so the link stays open and the peer's hold
    // lasts.
    co_await FakeDevice::listen(channel, link);
}

bool connected(const OutgoingTransfer& transfer) {
    // True once the sender's progress has reached the Connected state.
    return std::holds_alternative<sender::send_progress::Connected>(transfer.progress().value());
}

bool heldBy(const OutgoingTransfer& transfer, session::Paused who) {
    // The tests below pass {true, false} for a hold by the user and {false, true} for a hold by
    // the peer.
    return transfer.paused().value() == std::optional<session::Paused>(who);
}

class OutgoingHoldTest : public OutgoingFixture {
protected:
    /// A send to the verified device that the user holds once the receiver has it.
    std::shared_ptr<OutgoingTransfer> heldSend(std::vector<std::int64_t> sizes = {300'000}) {
        // The receiver accepts and then stalls, so the send stays connected while it is held.
        auto sent = process->outgoing.send(toDevice({FakeDevice::acceptAndStall}), files(std::move(sizes)));
        until([&] { return connected(*sent); }, "the send reaches the device");
        sent->pause();
        // The wait is for the hold to be readable from disk, because the document is written on
        // pool threads and lands later.
        until([&] { return storedHolds().size() == 1; }, "the hold is noted");
        return sent;
    }
    [[nodiscard]] bool heldSendsWritten() const {
        // Checks whether the document file exists at all, which is a stronger check than finding
        // no holds in it.
        return std::filesystem::exists(sandbox / std::string(transfer::HeldSends::DOCUMENT_NAME));
    }
};

TEST_F(OutgoingHoldTest, TheUsersHoldIsNotedFromItsStartAndRemovedWhenReleased) {
    start();
    verifyDevice();
    const std::int64_t firstHold = now;
    auto sent = heldSend();
    auto holds = storedHolds();
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0].receiver, device.identity().deviceId());
    EXPECT_EQ(holds[0].deviceName, "Phone");
    EXPECT_EQ(holds[0].offer, sent->offer());
    // `now` has not moved since firstHold, so `since` is the moment the user paused.
    EXPECT_EQ(holds[0].since, firstHold);

    now += 5'000;
    sent->resume();
    until([&] { return storedHolds().empty(); }, "the released hold leaves");

    now += 5'000;
    sent->pause();
    until([&] { return storedHolds().size() == 1; }, "the new hold is noted");
    // Two steps of 5'000 have passed, so the new hold is dated firstHold + 10'000; a hold after a
    // release starts fresh.
    EXPECT_EQ(storedHolds()[0].since, firstHold + 10'000);

    sent->cancel();
    EXPECT_EQ(sender::toString(nextEnded().result), "Cancelled(byPeer=false)");
    EXPECT_TRUE(storedHolds().empty());
    ASSERT_EQ(sentRows().size(), 1u);
    EXPECT_EQ(sentRows()[0].outcome, HistoryOutcome::Cancelled);
}

TEST_F(OutgoingHoldTest, ThePeersHoldAloneIsNeverStored) {
    start();
    verifyDevice();
    auto sent = process->outgoing.send(toDevice({acceptAndPause}), files({300'000}));
    until([&] { return heldBy(*sent, {false, true}); }, "the peer holds the send");
    settle();
    // The peer holding the send alone never makes the held-sends document exist.
    EXPECT_FALSE(heldSendsWritten());

    sent->pause();
    until([&] { return storedHolds().size() == 1; }, "the user's hold beside the peer's is noted");
    sent->resume();
    // Releasing the user's hold removes the record even though the peer still holds the send.
    until([&] { return storedHolds().empty(); }, "the user's hold leaves although the peer still holds");
    EXPECT_TRUE(heldBy(*sent, {false, true}));
    sent->cancel();
    (void)nextEnded();
}

TEST_F(OutgoingHoldTest, AHoldLeftByAnEndedProcessShowsAsPausedThenAsInterruptedOnceThePauseLimitHasPassed) {
    start();
    verifyDevice();
    const std::int64_t since = now;
    const auto offer = heldSend()->offer();
    stop();  // the process ends while the user holds the send: its run records nothing
    ASSERT_EQ(storedHolds().size(), 1u);

    // A minute later a new process starts; restoring the holds shows the held send in the history
    // as Paused, dated when it was held.
    now += 60'000;
    start();
    auto rows = sentRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].transferId, offer.transferId);
    EXPECT_EQ(rows[0].device, device.identity().deviceId());
    EXPECT_EQ(rows[0].deviceName, "Phone");
    EXPECT_EQ(rows[0].outcome, HistoryOutcome::Paused);
    EXPECT_EQ(rows[0].at, since);

    // A second start finds the row and does not record it again.
    now += 60'000;
    start();
    ASSERT_EQ(sentRows().size(), 1u);
    EXPECT_EQ(sentRows()[0].at, since);

    // Exactly at since + PAUSE_LIMIT_MILLIS the limit counts as passed: the row becomes
    // Interrupted and the hold is gone.
    now = since + transfer::HeldSends::PAUSE_LIMIT_MILLIS;
    start();
    rows = sentRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, HistoryOutcome::Interrupted);
    EXPECT_TRUE(storedHolds().empty());
    // `reports` collects document write failures, so it must stay empty.
    EXPECT_TRUE(reports.empty());
}

TEST_F(OutgoingHoldTest, TheSameFilesSentAgainTakeOverTheHoldAndStartPausedSinceThen) {
    start();
    verifyDevice();
    const std::int64_t since = now;
    const auto old = heldSend({1000, 2000})->offer();
    stop();

    // An hour later the new process still finds the hold, which is under the pause limit.
    now += 3'600'000;
    start();
    ASSERT_EQ(sentRows().size(), 1u);
    // Another process may guess another media type: still the same files.
    auto again = process->outgoing.send(toDevice({FakeDevice::acceptAndStall}), files({1000, 2000}, "image/png"));
    until([&] { return heldBy(*again, {true, false}); }, "the new send starts held by the user");
    until(
        [&] {
            const auto holds = storedHolds();
            return holds.size() == 1 && holds[0].offer.transferId == again->offer().transferId;
        },
        "the hold moves to the new send");
    // The moved hold keeps the original `since`, so its time so far counts against the limit.
    EXPECT_EQ(storedHolds()[0].since, since);
    EXPECT_NE(again->offer().transferId, old.transferId);
    EXPECT_TRUE(sentRows().empty());  // the old Paused row has gone

    again->cancel();
    (void)nextEnded();
    const auto rows = sentRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].transferId, again->offer().transferId);
    EXPECT_TRUE(storedHolds().empty());
}

TEST_F(OutgoingHoldTest, TheTimeATakenOverHoldHasLastedCountsAgainstThePauseLimit) {
    start();
    verifyDevice();
    const std::int64_t since = now;
    (void)heldSend({1000});
    stop();

    // The restart comes one minute before the pause limit of the original hold runs out.
    now = since + transfer::HeldSends::PAUSE_LIMIT_MILLIS - 60'000;
    start();
    auto again = process->outgoing.send(toDevice({FakeDevice::acceptAndStall}), files({1000}));
    until([&] { return heldBy(*again, {true, false}); }, "the new send starts held");
    const auto startedAt = loop.clock.now();
    // nextEnded moves virtual time on until the held send ends, which the expired limit causes.
    const auto ended = nextEnded();
    EXPECT_EQ(sender::toString(ended.result), "Interrupted");
    // A fresh hold would have lasted the whole limit; this one had a minute left.
    EXPECT_LT(loop.clock.now().sinceOrigin - startedAt.sinceOrigin, std::chrono::minutes(5));
    ASSERT_EQ(sentRows().size(), 1u);
    EXPECT_EQ(sentRows()[0].transferId, again->offer().transferId);
    EXPECT_EQ(sentRows()[0].outcome, HistoryOutcome::Interrupted);
    EXPECT_TRUE(storedHolds().empty());
}

TEST_F(OutgoingHoldTest, OtherFilesOrAnotherDeviceTakeNothingOver) {
    start();
    verifyDevice();
    const auto old = heldSend({1000})->offer();
    stop();
    start();

    // 1001 bytes against the held 1000, so the files differ and the hold is not taken over.
    auto other = process->outgoing.send(toDevice({FakeDevice::acceptAndStall}), files({1001}));
    until([&] { return connected(*other); }, "the other send runs");
    EXPECT_EQ(other->paused().value(), std::nullopt);
    ASSERT_EQ(storedHolds().size(), 1u);
    EXPECT_EQ(storedHolds()[0].offer.transferId, old.transferId);
    other->cancel();
    (void)nextEnded();
    // Cancelling the unrelated send leaves the old hold in place.
    EXPECT_EQ(storedHolds().size(), 1u);
}

TEST_F(OutgoingHoldTest, ASendToAnAddressIsNeverHeldInTheDocument) {
    start();
    // An address send asks for confirmation, so the confirmer answers yes at once.
    confirmer.answerAtOnce = true;
    // No device id, only an address: the send has no device to hold it under.
    SendTarget address{std::nullopt, "192.0.2.7", connectorFor({FakeDevice::acceptAndStall})};
    auto sent = process->outgoing.send(std::move(address), files({300'000}));
    until([&] { return connected(*sent); }, "the send reaches the device");
    sent->pause();
    until([&] { return heldBy(*sent, {true, false}); }, "the user holds the send");
    settle();
    EXPECT_FALSE(heldSendsWritten());
    sent->cancel();
    (void)nextEnded();
    EXPECT_FALSE(heldSendsWritten());
}

}  // namespace
}  // namespace twn::shared::app::testing
