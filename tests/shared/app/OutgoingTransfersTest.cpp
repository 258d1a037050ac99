// How a send ends in the history and the trust store, by what the user answered and how far the
// data came; the question itself, and the list of running sends.

#include "OutgoingFixture.hpp"

#include "core/channel/Incoming.hpp"
#include "core/sender/SendResult.hpp"
#include "shared/app/InMemoryContent.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace twn::shared::app::testing {
namespace {

namespace send_result = sender::send_result;

// Receiver scripts.
asio::awaitable<void> decline(FakeDevice::Channel channel, std::shared_ptr<FakeDevice::Link> link) {
    // No first control message means there is nothing to answer, and the script ends.
    if (!co_await FakeDevice::nextControl(channel, link)) co_return;
    message::ControlMessage answer = message::Decline{message::DeclineReason::Rejected};
    co_await FakeDevice::send(channel, std::move(answer));
    co_await FakeDevice::listen(channel, link);
}

// Accepts, takes the first data record, then the connection is gone.
asio::awaitable<void> dropAfterData(FakeDevice::Channel channel, std::shared_ptr<FakeDevice::Link> link) {
    if (!co_await FakeDevice::nextControl(channel, link)) co_return;
    message::ControlMessage accept = message::Accept{};
    co_await FakeDevice::send(channel, std::move(accept));
    for (;;) {
        // Frames other than data, end of stream or a lost connection are skipped.
        const core::channel::Incoming frame = co_await channel->read();
        if (const auto* data = std::get_if<core::channel::incoming::Data>(&frame)) {
            // Only the first data record is counted. Returning then ends the connection while most
            // of a large send is still unwritten.
            link->dataBytes += static_cast<std::int64_t>(data->bytes.size());
            co_return;
        }
        if (std::holds_alternative<core::channel::incoming::EndOfStream>(frame) ||
            std::holds_alternative<core::channel::incoming::ConnectionLost>(frame)) {
            co_return;
        }
    }
}

// Accepts and takes every item, then the connection is gone before Complete.
asio::awaitable<void> dropBeforeComplete(FakeDevice::Channel channel, std::shared_ptr<FakeDevice::Link> link) {
    auto offered = co_await FakeDevice::nextControl(channel, link);
    const auto* offer = offered ? std::get_if<message::Offer>(&*offered) : nullptr;
    // If the first message is not an Offer, the script ends at once.
    if (offer == nullptr) co_return;
    const std::size_t items = offer->items.size();
    message::ControlMessage accept = message::Accept{};
    co_await FakeDevice::send(channel, std::move(accept));
    // One ItemDone is awaited for each offered item. After the last one the script returns without
    // Complete, so every byte arrived but the end was never confirmed.
    for (std::size_t done = 0; done < items;) {
        auto next = co_await FakeDevice::nextControl(channel, link);
        if (!next) co_return;
        if (std::holds_alternative<message::ItemDone>(*next)) ++done;
    }
}

TEST(OutgoingHistoryOutcome, EveryResultHasItsHistoryWord) {
    // Every Declined reason maps to Declined and both Cancelled flags map to Cancelled.
    // MayHaveBeenDelivered maps to Unconfirmed; the failure-like results all map to Failed.
    const std::pair<sender::SendResult, HistoryOutcome> cases[] = {
        {send_result::Completed{}, HistoryOutcome::Completed},
        {send_result::Declined{message::DeclineReason::Busy}, HistoryOutcome::Declined},
        {send_result::Declined{message::DeclineReason::TooLarge}, HistoryOutcome::Declined},
        {send_result::Cancelled{true}, HistoryOutcome::Cancelled},
        {send_result::Cancelled{false}, HistoryOutcome::Cancelled},
        {send_result::Interrupted{}, HistoryOutcome::Interrupted},
        {send_result::MayHaveBeenDelivered{}, HistoryOutcome::Unconfirmed},
        {send_result::NotSupported{}, HistoryOutcome::Failed},
        {send_result::Incompatible{true}, HistoryOutcome::Failed},
        {send_result::Incompatible{false}, HistoryOutcome::Failed},
        {send_result::CouldNotVerify{}, HistoryOutcome::Failed},
        {send_result::CouldNotReach{}, HistoryOutcome::Failed},
        {send_result::Failed{message::ErrorCode::Internal, true}, HistoryOutcome::Failed},
        {send_result::Failed{message::ErrorCode::Internal, false}, HistoryOutcome::Failed},
    };
    for (const auto& [result, outcome] : cases) {
        SCOPED_TRACE(sender::toString(result));
        EXPECT_EQ(historyOutcome(result), outcome);
    }
}

class OutgoingConfirmationTest : public OutgoingFixture {};

TEST_F(OutgoingConfirmationTest, TheUsersAnswerAndHowFarTheDataCameDecideHistoryAndConfirmation) {
    struct Case {
        const char* name;
        bool verified;               // the device is known and verified before the send
        std::optional<bool> answer;  // the user's answer; none: never asked
        FakeDevice::Script script;
        const char* result;
        HistoryOutcome outcome;
        bool confirmedAfter;  // the device is confirmed for sending after the send
        std::int64_t size = 300'000;
    };
    // confirmedAfter is true only where data reached the device. Saying yes and then being
    // declined confirms nothing. The verified case is confirmed through verification, so its
    // stored flag stays false.
    const Case cases[] = {
        {"already confirmed", true, std::nullopt, FakeDevice::complete, "Completed", HistoryOutcome::Completed, false},
        {"no", false, false, FakeDevice::listen, "Cancelled(byPeer=false)", HistoryOutcome::Cancelled, false},
        {"yes, then declined", false, true, decline, "Declined(reason=Rejected)", HistoryOutcome::Declined, false},
        // Far more than the pipe holds, so most is unwritten when the receiver goes.
        {"yes, data moved, connection lost", false, true, dropAfterData, "Interrupted", HistoryOutcome::Interrupted,
         true, 1048576},
        {"yes, everything written, no completion", false, true, dropBeforeComplete, "MayHaveBeenDelivered",
         HistoryOutcome::Unconfirmed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a clean folder and a device nobody knows yet.
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
            std::filesystem::remove_all(entry.path());
        }
        confirmer.asked.clear();
        // No answer set means the confirmer never answers by itself. That case is verified, so no
        // question is asked.
        confirmer.answerAtOnce = c.answer;
        start();
        if (c.verified) verifyDevice();

        auto sent = process->outgoing.send(toDevice({c.script}), files({c.size}));
        const auto ended = nextEnded();
        EXPECT_EQ(ended.transfer, sent);
        EXPECT_EQ(sender::toString(ended.result), c.result);

        // A question is asked exactly in the cases that carry an answer.
        EXPECT_EQ(confirmer.asked.size(), c.answer ? 1u : 0u);
        if (!confirmer.asked.empty()) {
            EXPECT_EQ(confirmer.asked[0].device.name, "Phone");
            EXPECT_TRUE(confirmer.asked[0].device.needsSendConfirmation);
        }
        const auto rows = sentRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].device, device.identity().deviceId());
        EXPECT_EQ(rows[0].transferId, sent->offer().transferId);
        EXPECT_EQ(rows[0].outcome, c.outcome);
        EXPECT_EQ(rows[0].deviceName, "Phone");
        // The fixture clock never moves in this test, so the row is dated `now`.
        EXPECT_EQ(rows[0].at, now);
        // Verification alone makes the device confirmed for sending, even while its stored flag
        // stays false.
        EXPECT_EQ(process->trust.isConfirmedForSending(device.identity().deviceId()), c.verified || c.confirmedAfter);
        const auto knownAfter = known(device.identity().deviceId());
        EXPECT_EQ(knownAfter && knownAfter->confirmedForSending, c.confirmedAfter);
        if (knownAfter) {
            EXPECT_EQ(knownAfter->platform, std::optional<std::string>("linux"));
        }
        EXPECT_TRUE(process->outgoing.active().value().empty());
        EXPECT_TRUE(reports.empty());
        // The process is ended so the next case's start() builds new stores over the wiped folder.
        stop();
    }
}

TEST_F(OutgoingConfirmationTest, ACancelWhileTheQuestionIsOpenEndsTheSendAndTheLateAnswerIsDropped) {
    start();
    auto sent = process->outgoing.send(toDevice({FakeDevice::listen}), files({10}));
    until([&] { return confirmer.asked.size() == 1; }, "the question is asked");

    sent->cancel();
    const auto ended = nextEnded();
    EXPECT_EQ(sender::toString(ended.result), "Cancelled(byPeer=false)");
    ASSERT_EQ(sentRows().size(), 1u);
    EXPECT_EQ(sentRows()[0].outcome, HistoryOutcome::Cancelled);

    // The yes comes after the send has ended, so it must not confirm the device.
    confirmer.answer(0, true);  // the interface still answers its question, once
    settle();
    EXPECT_FALSE(process->trust.isConfirmedForSending(device.identity().deviceId()));
    // Only the one connection made before the question exists; the late yes opens no other.
    EXPECT_EQ(device.links().size(), 1u);
}

TEST_F(OutgoingConfirmationTest, ASendThatReachesTheDeviceAfterItWasConfirmedIsNotAsked) {
    start();
    auto first = process->outgoing.send(toDevice({FakeDevice::complete}), files({10}));
    // Made while the device still needs a question, but it reaches the device only a minute later.
    SendTarget later{device.identity().deviceId(), "Phone", connectorFor({FakeDevice::complete}, 1min)};
    auto second = process->outgoing.send(std::move(later), files({20}));
    until([&] { return confirmer.asked.size() == 1; }, "the first send asks");
    confirmer.answer(0, true);
    // The first send ends without moving virtual time, while the second is still opening.
    EXPECT_EQ(nextEndedNow().transfer, first);
    EXPECT_TRUE(process->trust.isConfirmedForSending(device.identity().deviceId()));

    const auto ended = nextEnded();
    EXPECT_EQ(ended.transfer, second);
    EXPECT_EQ(sender::toString(ended.result), "Completed");
    // Confirmation is checked when a send reaches the device, so the second send finds the device
    // confirmed and asks nothing.
    EXPECT_EQ(confirmer.asked.size(), 1u);
}

TEST_F(OutgoingConfirmationTest, ContentNoReceiverTakesIsRefusedAndNothingIsListed) {
    start();
    const auto text = [] { return *textContent("hello"); };
    const auto notification = [] {
        core::protocol::message::NotificationPayload payload;
        payload.appName = "Mail";
        return *notificationContent(payload);
    };
    // 501 one-byte files, one more than the 500 accepted further down.
    std::vector<transfer::OutgoingContent> tooMany = files(std::vector<std::int64_t>(501, 1));
    std::vector<transfer::OutgoingContent> textAndFile = files({10});
    textAndFile.push_back(text());
    std::vector<transfer::OutgoingContent> twoTexts{text(), text()};
    std::vector<transfer::OutgoingContent> notificationAndFile{notification()};
    notificationAndFile.push_back(files({1}).front());
    const struct {
        const char* what;
        std::vector<transfer::OutgoingContent> content;
    } refused[] = {
        {"nothing", {}},
        {"501 files", tooMany},
        {"a text beside a file", textAndFile},
        {"two texts", twoTexts},
        {"a notification beside a file", notificationAndFile},
    };
    // Each refused set throws invalid_argument from send() and is never added to the active list.
    for (const auto& c : refused) {
        EXPECT_THROW((void)process->outgoing.send(toDevice({FakeDevice::listen}), c.content), std::invalid_argument)
            << c.what;
    }
    EXPECT_TRUE(process->outgoing.active().value().empty());

    // The limits themselves are offered.
    EXPECT_NO_THROW(
        (void)process->outgoing.send(toDevice({FakeDevice::listen}), files(std::vector<std::int64_t>(500, 1))));
    std::vector<transfer::OutgoingContent> oneText{text()};
    EXPECT_NO_THROW((void)process->outgoing.send(toDevice({FakeDevice::listen}), oneText));
    // Only the two accepted sends are listed.
    EXPECT_EQ(process->outgoing.active().value().size(), 2u);
}

TEST_F(OutgoingConfirmationTest, SendsAreListedInTheOrderMadeAndEachLeavesWhenItsOwnRunEnds) {
    start();
    auto first = process->outgoing.send(toDevice({FakeDevice::listen}), files({10}));
    auto second = process->outgoing.send(toDevice({FakeDevice::listen}), files({10}));
    EXPECT_EQ(process->outgoing.active().value(), (OutgoingTransfers::Active{first, second}));
    EXPECT_NE(first->offer().transferId, second->offer().transferId);
    EXPECT_EQ(first->targetName(), "Phone");
    until([&] { return confirmer.asked.size() == 2; }, "both sends ask");

    // Answering no to the second send first shows that each send leaves the list when its own run
    // ends, whatever the order made.
    confirmer.answer(1, false);
    EXPECT_EQ(nextEndedNow().transfer, second);
    EXPECT_EQ(process->outgoing.active().value(), (OutgoingTransfers::Active{first}));
    confirmer.answer(0, false);
    EXPECT_EQ(nextEnded().transfer, first);
    EXPECT_TRUE(process->outgoing.active().value().empty());
}

TEST_F(OutgoingConfirmationTest, EverySendThatEndsIsToldToEachCollectorEvenWhenNobodyPulledMeanwhile) {
    start();
    // A second collector, taken after the process's own one, to check that each collector is told
    // separately.
    auto other = process->outgoing.ended();
    // Every send is answered no at once, so all three end without anyone pulling from either
    // stream.
    confirmer.answerAtOnce = false;
    OutgoingTransfers::Active sent;
    for (int i = 0; i < 3; ++i) sent.push_back(process->outgoing.send(toDevice({FakeDevice::listen}), files({10})));
    until([&] { return process->outgoing.active().value().empty(); }, "every send ends");

    OutgoingTransfers::Active told;
    OutgoingTransfers::Active toldOther;
    for (int i = 0; i < 3; ++i) {
        told.push_back(nextEndedNow().transfer);
        toldOther.push_back(loop.runInRealTime(next(&other)).transfer);
    }
    // Both collectors are told the ended sends in the same order.
    EXPECT_EQ(told, toldOther);
    // Sorting both lists compares them as sets, since the order in which the sends end is not
    // fixed.
    std::sort(told.begin(), told.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(told, sent);
}

TEST_F(OutgoingConfirmationTest, ASendToAnAddressIsAskedAboutAndRecordedUnderThePeerItReached) {
    start();
    verifyDevice();  // an address send asks even about a device that would need no question
    confirmer.answerAtOnce = true;
    SendTarget address{std::nullopt, "192.0.2.7", connectorFor({FakeDevice::complete})};
    auto sent = process->outgoing.send(std::move(address), files({10}));
    EXPECT_EQ(sender::toString(nextEnded().result), "Completed");
    EXPECT_EQ(confirmer.asked.size(), 0u);  // the presentation said no question was needed
    const auto rows = sentRows();
    ASSERT_EQ(rows.size(), 1u);
    // The row is recorded under the id of the device that answered at the address, with its name,
    // and not under the address.
    EXPECT_EQ(rows[0].device, device.identity().deviceId());
    EXPECT_EQ(rows[0].deviceName, "Phone");
    (void)sent;
}

TEST_F(OutgoingConfirmationTest, ASendToAnAddressThatMeetsNobodyLeavesNoTrace) {
    start();
    SendTarget address{std::nullopt, "192.0.2.7", connectorFor({})};
    auto sent = process->outgoing.send(std::move(address), files({10}));
    // Until a peer is reached, the send is named by its address.
    EXPECT_EQ(sent->targetName(), "192.0.2.7");
    EXPECT_EQ(sender::toString(nextEnded().result), "CouldNotReach");
    // With no peer reached there is no device to record under, so neither the history nor the
    // trust store gains an entry.
    EXPECT_TRUE(sentRows().empty());
    EXPECT_TRUE(process->trust.devices().value().empty());
}

}  // namespace
}  // namespace twn::shared::app::testing
