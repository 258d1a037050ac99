/*
 * Tests the sender's plain values and the state kept by an outbound transfer. The text forms of
 * the progress, state, outcome and result variants must name every field in order. Hold changes
 * are replayed step by step against the expected Holding, and are also run from two threads at
 * once. Other cases check that an outbound transfer needs one source per offered item, how its
 * progress and byte counters start and change, and how the receiver's time allowance grows with
 * size.
 */
#include "core/sender/Holding.hpp"
#include "core/sender/OutboundOutcome.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SendProgress.hpp"
#include "core/sender/SendResult.hpp"
#include "core/sender/SenderState.hpp"
#include "core/session/ReceiverTiming.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace twn::core::sender {
namespace {

using namespace std::chrono_literals;
using async::TimeMark;
using protocol::message::DeclineReason;
using protocol::message::ErrorCode;

// The text form shows 3 s as since=3000000000, so the mark counts nanoseconds.
TimeMark at(std::chrono::seconds s) {
    return TimeMark{s};
}

protocol::message::Offer offerOf(std::size_t items) {
    // A 32-character id and items of kind Text and size 1 are enough here; only the item count
    // matters to these tests.
    protocol::message::Offer offer{*protocol::message::TransferId::parse(std::string(32, 'a')), {}};
    for (std::size_t i = 0; i < items; ++i) {
        offer.items.push_back(protocol::message::OfferItem{protocol::message::ItemKind::Text, 1, {}, {}, {}});
    }
    return offer;
}

TEST(SessionValues, TextFormsNameEveryFieldInOrder) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Optional fields print as null when absent, e.g. ConnectionLost with no progress, and as
    // their value when present.
    const Case cases[] = {
        {toString(session::Paused{true, false}), "Paused(byMe=true, byPeer=false)"},
        {toString(Holding{true, true, at(3s), std::nullopt}),
         "Holding(byMe=true, byPeer=true, since=3000000000, movedAt=null)"},
        {toString(OutboundOutcome{outbound_outcome::ConnectionLost{}}), "ConnectionLost(progress=null)"},
        {toString(OutboundOutcome{outbound_outcome::ConnectionLost{42}}), "ConnectionLost(progress=42)"},
        {toString(OutboundOutcome{outbound_outcome::Failed{ErrorCode::SourceChanged, false}}),
         "Failed(code=SourceChanged, byPeer=false)"},
        {toString(OutboundOutcome{outbound_outcome::Declined{DeclineReason::Busy}}), "Declined(reason=Busy)"},
        {toString(SenderState{sender_state::Sending{5, 9}}), "Sending(sentBytes=5, totalBytes=9)"},
        {toString(SenderState{sender_state::Ended{outbound_outcome::Cancelled{true}}}),
         "Ended(outcome=Cancelled(byPeer=true))"},
        {toString(SenderState{sender_state::AwaitingCompletion{}}), "AwaitingCompletion"},
        {toString(SendResult{send_result::Incompatible{true}}), "Incompatible(peerIsOlder=true)"},
        {toString(SendResult{send_result::MayHaveBeenDelivered{}}), "MayHaveBeenDelivered"},
        {toString(SendResult{send_result::Failed{ErrorCode::InvalidMessage, false}}),
         "Failed(code=InvalidMessage, byPeer=false)"},
        {toString(SendProgress{send_progress::Connected{sender_state::AwaitingAnswer{}}}),
         "Connected(state=AwaitingAnswer)"},
        {toString(SendProgress{send_progress::Ended{send_result::Declined{DeclineReason::TooLarge}}}),
         "Ended(result=Declined(reason=TooLarge))"},
        {toString(SendProgress{send_progress::Waiting{}}), "Waiting"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(SessionValues, PausedViewFollowsTheFlags) {
    // A default Holding holds nothing and so has no Paused view; any set flag gives one with the
    // same two flags.
    EXPECT_EQ(Holding{}.paused(), std::nullopt);
    EXPECT_EQ((Holding{false, true, at(1s), std::nullopt}.paused()), (session::Paused{false, true}));
    EXPECT_EQ((Holding{true, true, at(1s), std::nullopt}.paused()), (session::Paused{true, true}));
}

// One step of a hold sequence: the change, then the state it must leave.
struct HoldStep {
    TimeMark at;
    // std::nullopt leaves that holder's flag as it was.
    std::optional<bool> byMe;
    std::optional<bool> byPeer;
    Holding expected;
};

TEST(OutboundTransferHold, SequencesOfChangesKeepTheirMarks) {
    struct Case {
        const char* name;
        std::vector<HoldStep> steps;
    };
    // `since` is the mark at which the hold began and is kept while either holder still holds;
    // releasing the last one clears `since` and sets `movedAt`, and a new hold after that takes a
    // fresh `since` but keeps the old `movedAt`.
    const Case cases[] = {
        {"me, then peer, release mine keeps since; release peer's ends the hold",
         {{at(1s), true, std::nullopt, {true, false, at(1s), std::nullopt}},
          {at(2s), std::nullopt, true, {true, true, at(1s), std::nullopt}},
          {at(3s), false, std::nullopt, {false, true, at(1s), std::nullopt}},
          {at(4s), std::nullopt, false, {false, false, std::nullopt, at(4s)}}}},
        {"release with nothing held changes nothing",
         {{at(1s), true, std::nullopt, {true, false, at(1s), std::nullopt}},
          {at(2s), false, std::nullopt, {false, false, std::nullopt, at(2s)}},
          {at(5s), false, false, {false, false, std::nullopt, at(2s)}}}},
        {"setting a flag to its value keeps the state",
         {{at(1s), std::nullopt, true, {false, true, at(1s), std::nullopt}},
          {at(7s), std::nullopt, true, {false, true, at(1s), std::nullopt}}}},
        {"a hold taken over with an earlier mark keeps that mark",
         {{at(-30s), true, std::nullopt, {true, false, at(-30s), std::nullopt}}}},
        {"both flags in one change, then both released",
         {{at(2s), true, true, {true, true, at(2s), std::nullopt}},
          {at(6s), false, false, {false, false, std::nullopt, at(6s)}},
          {at(8s), std::nullopt, true, {false, true, at(8s), at(6s)}}}},
        {"none for both flags changes nothing", {{at(2s), std::nullopt, std::nullopt, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboundTransfer transfer(offerOf(0), {});
        for (const auto& step : c.steps) {
            // Both flags change in one call with a single mark.
            transfer.hold(step.at, step.byMe, step.byPeer);
            EXPECT_EQ(transfer.holding().value(), step.expected) << toString(transfer.holding().value());
        }
    }
}

TEST(OutboundTransferHold, ConcurrentChangesOfBothHoldersAreBothKept) {
    // One hundred rounds of two threads setting different flags; each round must keep both flags,
    // with `since` from whichever call came first.
    for (int round = 0; round < 100; ++round) {
        OutboundTransfer transfer(offerOf(0), {});
        std::thread user([&] { transfer.hold(at(1s), true, std::nullopt); });
        std::thread peer([&] { transfer.hold(at(2s), std::nullopt, true); });
        user.join();
        peer.join();
        const Holding holding = transfer.holding().value();
        ASSERT_TRUE(holding.byMe && holding.byPeer) << toString(holding);
        ASSERT_TRUE(holding.since == at(1s) || holding.since == at(2s)) << toString(holding);
    }
}

TEST(OutboundTransfer, NeedsOneSourcePerOfferedItem) {
    const auto offer = offerOf(2);
    try {
        // One null source for a two-item offer must throw invalid_argument with this exact
        // message; the count is all that is checked here, since two null sources are accepted.
        OutboundTransfer transfer(offer, {nullptr});
        FAIL() << "accepted one source for two items";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "one source per offered item");
    }
    OutboundTransfer transfer(offer, {nullptr, nullptr});
    EXPECT_EQ(transfer.items().size(), 2U);
}

TEST(OutboundTransfer, FactsStartEmptyAndKeepWhatTheConversationSets) {
    OutboundTransfer transfer(offerOf(0), {});
    EXPECT_EQ(transfer.progressAt(), std::nullopt);
    EXPECT_FALSE(transfer.accepted());
    EXPECT_FALSE(transfer.allWritten());
    EXPECT_EQ(transfer.bytesWritten(), 0);
    EXPECT_EQ(transfer.holding().value(), Holding{});

    transfer.markProgress(at(0s));
    EXPECT_EQ(transfer.progressAt(), at(0s));
    // The progress mark is overwritten even by an earlier time, e.g. 0 s then -5 s leaves -5 s.
    transfer.markProgress(at(-5s));
    EXPECT_EQ(transfer.progressAt(), at(-5s));
    transfer.addBytesWritten(10);
    // Written bytes add up: 10 + 5 = 15.
    transfer.addBytesWritten(5);
    EXPECT_EQ(transfer.bytesWritten(), 15);
}

TEST(ReceiverTiming, AllowanceIsWholeSecondsPerSixteenMebibytes) {
    constexpr std::int64_t MiB = 1024 * 1024;
    struct Case {
        std::int64_t bytes;
        async::Duration expected;
    };
    // The allowance is the byte count divided by 16 MiB, rounded down, in seconds: 16 MiB - 1
    // gives 0 s, and 2^40 / 2^24 = 2^16 gives 65536 s.
    const Case cases[] = {{0, 0s},        {16 * MiB - 1, 0s},
                          {16 * MiB, 1s}, {32 * MiB - 1, 1s},
                          {32 * MiB, 2s}, {std::int64_t{1} << 40, 65536s}};
    for (const auto& c : cases) EXPECT_EQ(session::ReceiverTiming::allowanceFor(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(session::ReceiverTiming::REPLY_TIMEOUT, 120s);
}

}  // namespace
}  // namespace twn::core::sender
