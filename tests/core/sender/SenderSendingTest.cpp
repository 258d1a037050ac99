#include "SenderFixture.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace twn::core::sender {
namespace {

TEST(SenderSession, CutsDataRecordsAtTheReceiversRecordLimit) {
    test::ScriptedPeer::Options options;
    options.hello.maxRecord = 16384;
    SenderFixture f({fileItem(600 * 1024)}, options);
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    const auto sizes = f.expectItem(0, 0);
    ASSERT_EQ(sizes.size(), 38U);
    EXPECT_EQ(sizes.front(), 16384U);
    EXPECT_EQ(sizes.back(), 8192U);
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), 600U * 1024);
}

TEST(SenderSession, ASourceThatChangedEndsWithSourceChangedNamingItAndWhatWentWhole) {
    using Kind = core::sender::SourceException::Kind;
    struct Case {
        const char* name;
        std::size_t sourceBytes;
        bool unchanged;
        bool failOpen;
        std::size_t dataBytes;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"shorter than offered", 900, true, false, 900, Kind::Changed},
        {"changed after its last data", 1000, false, false, 1000, Kind::Changed},
        {"cannot be opened", 1000, true, true, 0, Kind::Changed},
        {"refused to this process", 1000, true, true, 0, Kind::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sound small items before it are written together with it: they still arrive whole, first.
        SenderFixture f({fileItem(1000), fileItem(1000), fileItem(1000)}, {},
                        {test::MemoryItem::pattern(1000), test::MemoryItem::pattern(1000),
                         test::MemoryItem::pattern(c.sourceBytes)});
        f.connectAndStart();
        (void)f.peer.expect<message::Offer>();
        f.items[2]->unchanged = c.unchanged;
        f.items[2]->failOpen = c.failOpen;
        f.items[2]->failKind = c.kind;
        f.accept(message::Accept{});
        EXPECT_EQ(f.expectItem(0, 0), std::vector<std::size_t>{1000});
        EXPECT_EQ(f.expectItem(1, 0), std::vector<std::size_t>{1000});
        EXPECT_EQ(f.peer.expect<message::Item>(), (message::Item{2, 0}));
        if (c.dataBytes > 0) {
            EXPECT_EQ(f.peer.expectData().size(), c.dataBytes);
        }
        EXPECT_EQ(f.peer.expect<message::Error>().code, message::ErrorCode::SourceChanged);
        EXPECT_EQ(toString(f.outcome()), "Failed(code=SourceChanged, byPeer=false)");
        EXPECT_EQ(f.items[2]->openStreams, 0);
        EXPECT_EQ(f.transfer->itemsSent(),
                  (core::sender::ItemsSent{{true, true, false}, {{2, c.kind}}, {false, false, false}}));
    }
}

TEST(SenderSession, ACancelMeetingTheReceiversCompleteEndsCompleted) {
    SenderFixture f({fileItem(10)});
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    (void)f.expectItem(0, 0);
    f.session->cancel();
    f.peer.send(message::Complete{});
    f.peer.expect<message::Cancel>();
    EXPECT_EQ(toString(f.outcome()), "Completed");
}

TEST(SenderSession, TheUsersHoldIsAnnouncedAndHoldsBackData) {
    SenderFixture f({fileItem(10)});
    f.transfer->hold(f.loop.clock.now(), true, std::nullopt);
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{});
    f.peer.expect<message::Pause>();
    f.peer.expectNothing();
    f.transfer->hold(f.loop.clock.now(), false, std::nullopt);
    f.loop.idle();
    f.peer.expect<message::Resume>();
    (void)f.expectItem(0, 0);
    f.peer.send(message::Complete{});
    EXPECT_EQ(toString(f.outcome()), "Completed");
}

TEST(SenderSession, AnAcceptOfEverythingGoesStraightToAwaitingCompletion) {
    SenderFixture f({fileItem(10), fileItem(0)});
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{{message::HeldDone{0}, message::HeldDone{1}}});
    EXPECT_EQ(f.stateText(), "AwaitingCompletion");
    f.peer.send(message::Complete{});
    EXPECT_EQ(toString(f.outcome()), "Completed");
    EXPECT_EQ(f.items[0]->bytesRead, 0);
}

// Only what the receiver said it holds is known to be there: an item written whole is lost with a
// receiver that fails before it stored it, and is sent again.
TEST(SenderSession, AnItemTheReceiverSaidItHoldsIsToldApartFromOneOnlyWrittenWhole) {
    // The last item is longer than the connection buffers, so it is still being written at the Error.
    SenderFixture f({fileItem(10), fileItem(10), fileItem(8 * 1024 * 1024)});
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{{message::HeldDone{0}}});
    (void)f.expectItem(1, 0);
    f.peer.send(message::Error{message::ErrorCode::Storage, std::nullopt});
    EXPECT_EQ(toString(f.outcome()), "Failed(code=Storage, byPeer=true)");
    const core::sender::ItemsSent sent = f.transfer->itemsSent();
    EXPECT_EQ(sent.whole, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(sent.held, (std::vector<bool>{true, false, false}));
}

// What went whole is about the attempt that wrote it: an earlier attempt's item the receiver's answer
// does not hold is not there, and an item whose own source fails never went whole.
TEST(SenderSession, WholeCountsOnlyWhatThisAttemptWroteAndTheReceiverDidNotDisown) {
    SenderFixture f({fileItem(10), fileItem(1000), fileItem(10)}, {},
                    {test::MemoryItem::pattern(10), test::MemoryItem::pattern(900), test::MemoryItem::pattern(10)});
    // An earlier attempt wrote every item whole before its connection was lost.
    for (std::size_t i = 0; i < 3; ++i) f.transfer->markSentWhole(i);
    f.connectAndStart();
    (void)f.peer.expect<message::Offer>();
    f.accept(message::Accept{{message::HeldDone{0}}});
    EXPECT_EQ(f.peer.expect<message::Item>(), (message::Item{1, 0}));
    (void)f.peer.expectData();
    EXPECT_EQ(f.peer.expect<message::Error>().code, message::ErrorCode::SourceChanged);
    EXPECT_EQ(toString(f.outcome()), "Failed(code=SourceChanged, byPeer=false)");
    const core::sender::ItemsSent sent = f.transfer->itemsSent();
    EXPECT_EQ(sent.whole, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(sent.held, (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace twn::core::sender
