/*
 * These tests set a pause, a second pause, an early Complete or a cancel against a send in
 * progress or a source check that has not answered. Most of them push a 4 MiB item through a 64
 * KiB pipe, so the send job is stuck partway through a Data record when the event arrives. drain
 * then reads whatever got through, and the tests check which records may and may not appear.
 * GatedItem wraps a MemoryItem whose unchanged-check waits on a OneShot the test completes. That
 * lets a cancel be placed before run or during the check.
 */
#include "SenderFixture.hpp"

#include "core/async/OneShot.hpp"
#include "core/session/SessionFixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace twn::core::sender {
namespace {

/// Reads records until none arrives without time moving; gives the data bytes and the control
/// messages seen on the way.
struct Drained {
    // Count of Data records seen; pings are not counted.
    std::size_t dataRecords = 0;
    std::size_t dataBytes = 0;
    std::vector<message::ControlMessage> controls;
};
// Stops when peer.next throws runtime_error, which this reader takes as the end of what arrived,
// or on a record that is neither Data, Control nor Ping.
Drained drain(test::ScriptedPeer& peer) {
    Drained seen;
    for (;;) {
        std::optional<channel::Incoming> record;
        try {
            record = peer.next();
        } catch (const std::runtime_error&) {
            return seen;
        }
        const channel::Incoming& next = *record;
        if (auto* data = std::get_if<channel::incoming::Data>(&next)) {
            ++seen.dataRecords;
            seen.dataBytes += data->bytes.size();
        } else if (auto* control = std::get_if<channel::incoming::Control>(&next)) {
            auto parsed = message::ControlMessage::parse(control->plaintext);
            // A control record that does not parse makes std::get throw bad_variant_access, which
            // is not caught here and ends the test.
            seen.controls.push_back(std::get<message::Valid<message::ControlMessage>>(parsed).value);
        } else if (!std::holds_alternative<channel::incoming::Ping>(next)) {
            return seen;
        }
    }
}

// 4 MiB, far above the 64 KiB pipe these tests use, so the item cannot be written before the event
// under test arrives.
constexpr std::int64_t BIG = 4 * 1024 * 1024;

TEST(SenderSession, TheReceiversPauseHoldsBackEveryRecordAfterTheOneBeingWritten) {
    SenderFixture f({fileItem(BIG)}, session::smallPipe(64 * 1024));
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    EXPECT_EQ(f.peer.expect<message::Item>(), (message::Item{0, 0}));
    // The send job is stuck in a Data record that does not fit the pipe.
    f.peer.send(message::Pause{});
    f.loop.idle();
    const Drained held = drain(f.peer);
    // At most the one Data record already being written when the Pause came may still get through.
    EXPECT_LE(held.dataRecords, 1U);
    EXPECT_TRUE(held.controls.empty());
    // run is still going: a pause holds the session, it does not end it.
    EXPECT_FALSE(f.running->done());

    f.peer.send(message::Resume{});
    f.loop.idle();
    const Drained rest = drain(f.peer);
    // Bytes from before and after the pause add up to the item exactly, so nothing was dropped or
    // sent twice around the hold.
    EXPECT_EQ(held.dataBytes + rest.dataBytes, static_cast<std::size_t>(BIG));
    ASSERT_EQ(rest.controls.size(), 1U);
    EXPECT_EQ(rest.controls[0], message::ControlMessage(message::ItemDone{0}));
    f.peer.send(message::Complete{});
    EXPECT_EQ(toString(f.outcome()), "Completed");
}

// The user holds the send while the pump is stuck in a Data record that does not fit the pipe: the
// receiver must see nothing but pings after our Pause until our Resume (it fails the transfer otherwise).
TEST(SenderSession, NoDataRecordFollowsOurOwnPause) {
    SenderFixture f({fileItem(BIG)}, session::smallPipe(64 * 1024));
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    EXPECT_EQ(f.peer.expect<message::Item>(), (message::Item{0, 0}));
    // The user's hold comes while the pump is blocked inside a Data record.
    f.transfer->hold(f.loop.clock.now(), true, std::nullopt);
    f.loop.idle();

    // `paused` latches at the first Pause record, and from then on every Data record is counted as
    // a breach.
    bool paused = false;
    std::size_t dataAfterPause = 0;
    for (;;) {
        std::optional<channel::Incoming> record;
        try {
            record = f.peer.next();
        } catch (const std::runtime_error&) {
            break;
        }
        if (std::holds_alternative<channel::incoming::Data>(*record)) {
            if (paused) ++dataAfterPause;
        } else if (auto* control = std::get_if<channel::incoming::Control>(&*record)) {
            auto parsed = message::ControlMessage::parse(control->plaintext);
            paused = paused || std::holds_alternative<message::Pause>(
                                   std::get<message::Valid<message::ControlMessage>>(parsed).value);
        } else if (!std::holds_alternative<channel::incoming::Ping>(*record)) {
            break;
        }
    }
    EXPECT_TRUE(paused);
    EXPECT_EQ(dataAfterPause, 0U);
    EXPECT_FALSE(f.running->done());
}

TEST(SenderSession, ASecondPauseWhileSendingIsAViolation) {
    // Same stuck-send setup; the second Pause must be judged while a Data record is still in
    // flight.
    SenderFixture f({fileItem(BIG)}, session::smallPipe(64 * 1024));
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    (void)f.peer.expect<message::Item>();
    f.peer.send(message::Pause{});
    f.peer.send(message::Pause{});
    f.loop.idle();
    const Drained seen = drain(f.peer);
    EXPECT_LE(seen.dataRecords, 1U);
    // The Error is the only control record, so neither ItemDone nor anything else went out before
    // it.
    ASSERT_EQ(seen.controls.size(), 1U);
    EXPECT_EQ(seen.controls[0],
              message::ControlMessage(message::Error{message::ErrorCode::InvalidMessage, std::nullopt}));
    EXPECT_EQ(toString(f.outcome()), INVALID_MESSAGE_OUTCOME);
    // The source stream was closed on the way out, not left open by the abandoned write.
    EXPECT_EQ(f.items[0]->openStreams, 0);
}

TEST(SenderSession, ACompleteWhileTheLastItemIsStillBeingWrittenIsAViolation) {
    struct Case {
        const char* name;
        std::vector<message::OfferItem> items;
    };
    const std::vector<Case> cases = {
        {"the only item", {fileItem(BIG)}},
        {"the second of two", {fileItem(10, "a.txt"), fileItem(BIG, "b.bin")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SenderFixture f(c.items, session::smallPipe(64 * 1024));
        f.connectAndStart();
        (void)f.peer.expect<message::Offer>();
        f.accept(message::Accept{});
        // Index of the item still being written: 0 with one item, 1 with two.
        const auto last = static_cast<std::int32_t>(c.items.size() - 1);
        // Items before the last are read whole here, so the Complete lands only on the last item.
        for (std::int32_t i = 0; i < last; ++i) (void)f.expectItem(i, 0);
        EXPECT_EQ(f.peer.expect<message::Item>(), (message::Item{last, 0}));
        f.peer.send(message::Complete{});
        f.loop.idle();
        const Drained seen = drain(f.peer);
        // Fewer than BIG data bytes arrived, so the Complete really came mid-item.
        EXPECT_LT(seen.dataBytes, static_cast<std::size_t>(BIG));
        ASSERT_EQ(seen.controls.size(), 1U);
        EXPECT_EQ(seen.controls[0],
                  message::ControlMessage(message::Error{message::ErrorCode::InvalidMessage, std::nullopt}));
        EXPECT_EQ(toString(f.outcome()), INVALID_MESSAGE_OUTCOME);
        // The transfer does not count the interrupted item as written.
        EXPECT_FALSE(f.transfer->allWritten());
    }
}

/// A source whose check of being unchanged answers only when the test says so.
class GatedItem final : public OutboundItem {
public:
    explicit GatedItem(std::shared_ptr<test::MemoryItem> inner) : inner_(std::move(inner)) {}
    // Counts each ask and answers with whatever value the test completes the gate with; until then
    // the check waits.
    asio::awaitable<bool> isUnchanged() override {
        ++asks;
        co_return co_await gate.wait();
    }
    // Opening goes straight to the wrapped MemoryItem, so its opens counter still shows any read.
    asio::awaitable<std::unique_ptr<ItemStream>> open(std::int64_t offset) override { return inner_->open(offset); }

    async::OneShot<bool> gate;
    int asks = 0;

private:
    std::shared_ptr<test::MemoryItem> inner_;
};

TEST(SenderSession, ACancelAroundTheSourceCheckOffersOnlyATransferAcceptedBefore) {
    struct Case {
        const char* name;
        bool acceptedBefore;
        bool cancelBeforeRun;
    };
    const Case cases[] = {
        {"new transfer, cancel during the check", false, false},
        {"new transfer, cancel already there", false, true},
        {"accepted before, cancel during the check", true, false},
        {"accepted before, cancel already there", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SenderFixture f({fileItem(10)});
        // Wraps the fixture's own MemoryItem, so items[0]->opens counts opens made through the
        // gate.
        auto gated = std::make_shared<GatedItem>(f.items[0]);
        // Replaces the transfer with one over the same offer whose only source is the gated one.
        f.transfer =
            std::make_shared<OutboundTransfer>(f.transfer->offer(), std::vector<std::shared_ptr<OutboundItem>>{gated});
        // Marks the transfer as accepted already, as an earlier attempt would have left it.
        if (c.acceptedBefore) f.transfer->markAccepted();
        // An already-there cancel must win even over a source that answers at once.
        if (c.cancelBeforeRun) (void)gated->gate.complete(true);
        f.connect();
        if (c.cancelBeforeRun) f.session->cancel();
        f.start();
        // The check is pending after exactly one ask and nothing has been sent; the gate is never
        // completed in this branch, so only the cancel can end run.
        if (!c.cancelBeforeRun) {
            EXPECT_EQ(gated->asks, 1);
            f.peer.expectNothing();
            f.session->cancel();
        }
        // A transfer accepted before still gets its Offer sent ahead of the Cancel; a new one gets
        // only the Cancel.
        if (c.acceptedBefore) {
            EXPECT_EQ(f.peer.expect<message::Offer>(), f.transfer->offer());
        }
        f.peer.expect<message::Cancel>();
        f.peer.expectEndOfStream();
        EXPECT_EQ(toString(f.outcome()), "Cancelled(byPeer=false)");
        // The source is never opened in any of the four rows.
        EXPECT_EQ(f.items[0]->opens, 0);
    }
}

}  // namespace
}  // namespace twn::core::sender
