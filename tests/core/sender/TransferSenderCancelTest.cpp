// The user's cancel while a send is still reaching its device: a reach with no connection in flight
// ends at once, whatever it was waiting for; a connection in flight still carries the cancel, and a
// receiver that accepted the transfer is still told.

#include "TransferSenderFixture.hpp"

#include <gtest/gtest.h>

namespace twn::core::sender {
namespace {

using OpenTimes = std::vector<async::Duration>;

// A connector that lists nothing before `listsAt`, as one whose device is not sighted yet keeps the
// sender waiting, and then lists what `inner` lists.
class ListsLate final : public Connector {
public:
    ListsLate(std::shared_ptr<test::FakeConnector> inner, async::Clock& clock, async::TimeMark listsAt)
        : inner_(std::move(inner)), clock_(clock), listsAt_(listsAt) {}

    [[nodiscard]] bool discovers() const override { return inner_->discovers(); }
    void authenticated(const CandidatePtr& candidate) override { inner_->authenticated(candidate); }
    asio::awaitable<void> awaitNew(std::vector<CandidatePtr> known) override {
        co_await inner_->awaitNew(std::move(known));
    }
    asio::awaitable<std::vector<CandidatePtr>> candidates() override {
        co_await clock_.sleepUntil(listsAt_);
        co_return co_await inner_->candidates();
    }

private:
    std::shared_ptr<test::FakeConnector> inner_;
    async::Clock& clock_;
    async::TimeMark listsAt_;
};

// The device was reached once, was told of the cancel there, and nothing was left open.
void expectCancelTold(const FakeDevice& device) {
    ASSERT_EQ(device.links().size(), 1u);
    const auto& told = device.links()[0]->messages;
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::holds_alternative<message::Cancel>(told.back()));
    EXPECT_EQ(device.openEnds(), 0u);
}

TEST(TransferSenderCancel, ACancelWhileTheReachOnlyWaitsEndsTheSendAtOnce) {
    struct Case {
        const char* name;
        bool discovers;
        async::Duration listsAt;
        bool away;      // lists a candidate that finds nobody
        bool stranger;  // lists a candidate whose device is not the one expected
    };
    const Case cases[] = {
        {"waiting for the list, discovering", true, 3300ms, false, false},
        {"waiting for the list, fixed candidates", false, 3300ms, true, false},
        {"waiting for news once every candidate found nobody", true, 0ms, true, false},
        {"waiting for news once the device could not be verified", true, 0ms, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferSenderFixture f({1000}, c.discovers);
        f.via = std::make_shared<ListsLate>(f.connector, f.loop.clock, f.loop.clock.now() + c.listsAt);
        std::shared_ptr<FakeCandidate> listed;
        if (c.away) listed = f.add(f.candidate("away", FakeCandidate::nobody()));
        if (c.stranger) listed = f.add(f.deviceCandidate("stranger", &FakeDevice::listen));
        std::optional<protocol::DeviceId> expected;
        if (c.stranger) expected = protocol::DeviceId::fromDigest(std::vector<std::uint8_t>(32, 9));
        f.make(nullptr, nullptr, expected);
        f.start();
        f.loop.advance(1s);
        f.sender->cancel();
        f.loop.idle();

        ASSERT_TRUE(f.running->done()) << "still " << f.progressText();
        EXPECT_EQ(f.result(), "Cancelled(byPeer=false)");
        EXPECT_EQ(f.progressText(), "Ended(result=Cancelled(byPeer=false))");
        EXPECT_EQ(f.now(), 1s);
        if (listed) {
            EXPECT_EQ(TransferSenderFixture::opensOf(*listed), c.listsAt < 1s ? OpenTimes{0ms} : OpenTimes{});
        }
        EXPECT_EQ(f.device.openEnds(), 0u);
    }
}

TEST(TransferSenderCancel, ACancelWhileWaitingForTheListShowsAtOnceAndStillTellsAReceiverThatAccepted) {
    TransferSenderFixture f({1000}, true);
    f.transfer->markAccepted();
    f.via = std::make_shared<ListsLate>(f.connector, f.loop.clock, f.loop.clock.now() + 3300ms);
    auto device = f.add(f.deviceCandidate("device", &FakeDevice::listen));
    f.make();
    f.start();
    f.loop.advance(1s);
    f.sender->cancel();
    f.loop.idle();
    EXPECT_EQ(f.progressText(), "Ended(result=Cancelled(byPeer=false))");
    EXPECT_TRUE(device->opens.empty());

    // Once listed, the device is reached only to be told.
    EXPECT_EQ(f.result(), "Cancelled(byPeer=false)");
    EXPECT_EQ(TransferSenderFixture::opensOf(*device), OpenTimes{3300ms});
    expectCancelTold(f.device);
}

// A connection in flight may still reach the receiver, so the cancel waits for it and reaches the
// conversation it leads to, even when another candidate fails after the cancel in a reach that would
// otherwise wait for news of more candidates.
TEST(TransferSenderCancel, ACancelWhileAConnectionIsInFlightReachesItsConversation) {
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted);
        TransferSenderFixture f({1000}, true);
        if (accepted) f.transfer->markAccepted();
        auto away = f.add(f.candidate("away", FakeCandidate::nobody(), 1500ms));
        auto device = f.add(f.deviceCandidate("device", &FakeDevice::listen, 2s));
        f.start();
        f.loop.advance(1s);
        f.sender->cancel();
        f.loop.advance(1s);
        EXPECT_EQ(TransferSenderFixture::opensOf(*away), OpenTimes{0ms});
        EXPECT_FALSE(f.running->done());

        EXPECT_EQ(f.result(), "Cancelled(byPeer=false)");
        EXPECT_EQ(TransferSenderFixture::opensOf(*device), OpenTimes{250ms});
        EXPECT_EQ(f.now(), 2250ms);
        expectCancelTold(f.device);
    }
}

}  // namespace
}  // namespace twn::core::sender
