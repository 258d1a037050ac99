// The three transfer views over the real coordinators: rows of receiving sessions and of sends,
// what waits for its sender, and each transfer that ended, with the actions of the view objects.

#include "IncomingFixture.hpp"

#include "core/protocol/RetrySchedule.hpp"
#include "shared/app/OutgoingTransfers.hpp"
#include "shared/app/TransferViews.hpp"
#include "support/FakeConnector.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/MemoryItem.hpp"
#include "support/ScriptedConfirmer.hpp"

#include <gtest/gtest.h>

#include <random>

namespace twn::shared::app::testing {
namespace {

using twn::test::FakeDevice;

// Reads a stream into a vector until next() yields nothing, which ends the coroutine. `into` must
// outlive the coroutine; the fixture ensures this by cancelling its collectors in its destructor.
template <class T>
asio::awaitable<void> collect(core::async::Stream<T> stream, std::vector<T>* into) {
    for (;;) {
        std::optional<T> value = co_await stream.next();
        if (!value) co_return;
        into->push_back(std::move(*value));
    }
}

/// A row as one line: "<id> <in|out> <name> <status>".
std::string line(const ActiveTransfer& row) {
    return row.id() + (row.incoming() ? " in " : " out ") + row.deviceName() + " " + toString(row.status());
}
std::vector<std::string> lines(const std::vector<ActiveTransfer>& rows) {
    std::vector<std::string> shown;
    for (const auto& row : rows) shown.push_back(line(row));
    return shown;
}

// Builds the id an incoming row carries: "in:", the sender's hex and the transfer id's hex. The
// send tests build outgoing ids as "out:" plus the transfer id alone.
std::string incomingId(const DeviceId& sender, const message::Offer& offer) {
    return "in:" + sender.hex() + ":" + offer.transferId.hex();
}

// Adds a second device, `receiver`, as the peer of the sends. It is remembered and marked verified
// up front, and the test that needs the confirmation question unverifies it again. The fixture
// wires real OutgoingTransfers and TransferViews over the inherited incoming side and records
// every value the views publish.
struct ViewsFixture : TrustedSenderFixture {
    ViewsFixture() {
        const auto& key = receiver.identity().staticKey().publicKey();
        loop.runInRealTime(trust.remember(receiver.identity().deviceId(),
                                          std::vector<std::uint8_t>(key.begin(), key.end()), "Laptop"));
        (void)loop.runInRealTime(trust.markVerified(receiver.identity().deviceId()));
    }
    ViewsFixture(const ViewsFixture&) = delete;
    ViewsFixture& operator=(const ViewsFixture&) = delete;
    // Collectors are cancelled and the loop drained first, so no coroutine writes into the vectors
    // below after they are gone. The scope the views run in closes before the scope of the sends.
    ~ViewsFixture() {
        for (auto& collector : collectors) collector.cancel();
        loop.idle();
        loop.runInRealTime(background.close());
        loop.runInRealTime(sends.close());
    }

    void watchActive() { collectors.push_back(loop.start(collect(views.activeTransfers(), &active))); }
    void watchWaiting() { collectors.push_back(loop.start(collect(views.waitingTransfers(), &waiting))); }
    void watchEnded() { collectors.push_back(loop.start(collect(views.endedTransfers(), &ended))); }

    [[nodiscard]] std::vector<std::string> activeNow() const {
        // Gives a readable marker instead of an empty list when nothing has been published yet,
        // for failure messages.
        return active.empty() ? std::vector<std::string>{"nothing yet"} : lines(active.back());
    }
    /// Runs until the newest list of rows reads `expected`.
    void untilActive(const std::vector<std::string>& expected) {
        // settle throws when the condition never holds; the catch adds the last rows to the
        // failure and rethrows, so the test still stops there.
        try {
            settle([&] { return !active.empty() && lines(active.back()) == expected; });
        } catch (const std::exception&) {
            ADD_FAILURE() << "rows never became as expected; last: " << ::testing::PrintToString(activeNow());
            throw;
        }
    }

    // Each send gets one FakeCandidate whose opener hands out the single script and then nullptr
    // for any later attempt, so a second connection attempt finds no device. Each item's content
    // is a MemoryItem pattern of the item's size.
    std::shared_ptr<OutgoingTransfer> sendTo(FakeDevice::Script script, std::vector<message::OfferItem> items) {
        auto* device = &receiver;
        // Held by a shared pointer because the opener is copied into the candidate, and every copy
        // must use up the same list.
        auto remaining = std::make_shared<std::vector<FakeDevice::Script>>(std::vector{std::move(script)});
        twn::test::FakeCandidate::Opener opener = [device, remaining]() {
            if (remaining->empty()) return twn::test::FakeCandidate::given(nullptr);
            auto next = remaining->front();
            remaining->erase(remaining->begin());
            return twn::test::FakeCandidate::given(device->answer(std::move(next)));
        };
        auto candidate = std::make_shared<twn::test::FakeCandidate>(loop.clock, "laptop", std::move(opener));
        auto connector =
            std::make_shared<twn::test::FakeConnector>(false, std::vector<sender::CandidatePtr>{candidate});
        std::vector<transfer::OutgoingContent> content;
        for (auto& item : items) {
            auto bytes = twn::test::MemoryItem::pattern(static_cast<std::size_t>(item.size));
            content.push_back(
                transfer::OutgoingContent{std::move(item), std::make_shared<twn::test::MemoryItem>(bytes)});
        }
        return outgoing.send(SendTarget{receiver.identity().deviceId(), "Laptop", connector}, std::move(content));
    }
    static message::OfferItem file(std::int64_t size) {
        // Only the size varies between the files the tests send.
        return message::OfferItem{message::ItemKind::File, size, "f.bin", std::int64_t{1000}, std::nullopt};
    }

    // The cancel hook given to the views. It records the id of the row it was asked to cancel,
    // then forwards to the incoming coordinator, so tests can see whether a view's cancel reached
    // it.
    asio::awaitable<bool> cancelIncoming(DeviceId sender, message::TransferId transferId) {
        cancels.push_back(incomingId(sender, message::Offer{transferId, {}}));
        co_return co_await incoming.cancel(std::move(sender), std::move(transferId));
    }

    FakeDevice receiver{loop, twn::test::deviceHello("Laptop")};
    std::shared_ptr<twn::test::FakeNetworkMonitor> network = std::make_shared<twn::test::FakeNetworkMonitor>();
    twn::test::ScriptedConfirmer confirmer;
    // Seeded with a fixed value, so the numbers OutgoingTransfers draws through the lambda below
    // are the same on every run.
    std::shared_ptr<std::mt19937_64> random = std::make_shared<std::mt19937_64>(20261213);
    core::async::TaskScope sends{loop.executor(), core::async::TaskScope::Kind::Supervisor};
    OutgoingTransfers outgoing{sends,
                               core::crypto::platformCryptoProvider(),
                               receiver.ourIdentity(),
                               [] { return twn::test::deviceHello("Us"); },
                               trust,
                               history,
                               confirmer,
                               network,
                               loop.clock,
                               [random = random] { return (*random)(); },
                               core::protocol::RetrySchedule::Timing::Standard,
                               nullptr,
                               pool};
    core::async::TaskScope background{loop.executor(), core::async::TaskScope::Kind::Supervisor};
    std::vector<std::string> cancels;
    TransferViews views{incoming, outgoing, trust, background, [this](DeviceId sender, message::TransferId transferId) {
                            return cancelIncoming(std::move(sender), std::move(transferId));
                        }};
    // Every list the active view published, oldest first; tests read back() for the current rows.
    std::vector<std::vector<ActiveTransfer>> active;
    std::vector<std::vector<WaitingTransfer>> waiting;
    // Ended transfers arrive one per value, not as lists.
    std::vector<EndedTransfer> ended;
    std::vector<core::async::TaskHandle<void>> collectors;
};

// Even with nothing running, the view publishes one empty list at once, so a watcher gets a first
// value without waiting.
TEST(TransferViews, NothingRunningGivesOneEmptyList) {
    ViewsFixture f;
    f.watchActive();
    f.loop.idle();
    ASSERT_EQ(f.active.size(), 1U);
    EXPECT_TRUE(f.active[0].empty());
}

TEST(TransferViews, AReceivingSessionShowsItsBytesAndTheUsersHold) {
    ViewsFixture f;
    f.watchActive();
    const auto offer = filesOffer(1, {1000, 500});
    const std::string id = incomingId(f.device.deviceId(), offer);
    auto sender = f.started(offer, 300);
    // 300 bytes of 1500 have arrived; the total is the sum of the two offered items, 1000 and 500.
    f.untilActive({id + " in Phone Moving(bytes=300, total=1500)"});
    const ActiveTransfer row = f.active.back().at(0);
    EXPECT_EQ(row.offer(), offer);

    // The hold goes through the ledger, which the running session follows.
    row.pause();
    f.untilActive({id + " in Phone Paused(byMe=true, byPeer=false, bytes=300, total=1500)"});
    // The user's hold reaches the sender as a Pause message, and the resume as a Resume.
    EXPECT_EQ(sender->answer(), "Pause");
    f.active.back().at(0).resume();
    f.untilActive({id + " in Phone Moving(bytes=300, total=1500)"});
    EXPECT_EQ(sender->answer(), "Resume");

    // A row's cancel is sent to the sender before the session ends.
    f.active.back().at(0).cancel();
    EXPECT_EQ(sender->answer(), "Cancel");
    // The sender goes once it has read the Cancel: the session then ends at once.
    sender->hangUp();
    f.untilActive({});
}

TEST(TransferViews, AnOfferWaitingForTheUsersAnswerHasNoRow) {
    ViewsFixture f;
    f.watchActive();
    const auto stranger = freshDevice();
    const auto offer = filesOffer(1, {10});
    Sender sender(f, stranger, twn::test::deviceHello("Stranger"));
    sender.send(offer);
    // The stranger's offer waits for the user's answer. The incoming server already lists its
    // session, but the active view shows no row for it until it is accepted.
    f.settle([&] { return f.incoming.prompts().pending().value().size() == 1; });
    ASSERT_EQ(f.incoming.active().value().size(), 1U) << "the deciding session is listed by the server";
    f.loop.idle();
    EXPECT_TRUE(f.active.back().empty());

    f.incoming.prompts().pending().value().at(0)->accept();
    EXPECT_EQ(sender.answer(), "Accept(items=[])");
    // Accepting made the device known under the name it gives itself.
    f.untilActive({incomingId(stranger.deviceId(), offer) + " in Stranger Moving(bytes=0, total=10)"});
}

TEST(TransferViews, EachAcceptedTransferEndsOnceExceptOnALostConnection) {
    ViewsFixture f;
    f.watchEnded();
    struct Case {
        std::string_view name;
        std::function<void(Sender&)> end;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"completed",
         [](Sender& s) {
             s.send(message::ItemDone{0});
             EXPECT_EQ(s.answer(), "Complete");
         },
         "Completed"},
        {"cancelled by the sender", [](Sender& s) { s.send(message::Cancel{}); }, "Cancelled(byPeer=true)"},
        {"failed at the sender",
         [](Sender& s) {
             s.send(message::Error{message::ErrorCode::SourceChanged, {}});
         },
         "Failed(code=SourceChanged, byPeer=true)"},
        {"connection lost", [](Sender& s) { s.hangUp(); }, std::nullopt},
    };
    // Each case takes a fresh offer number, so its ledger entry and ended entry do not collide
    // with another case's.
    int n = 0;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto offer = filesOffer(++n, {4});
        {
            auto sender = f.started(offer, 4);
            c.end(*sender);
        }
        (void)f.endedEntry(offer);
        // A lost connection leaves no ended transfer, so it adds nothing to `expected`. The
        // comparison below then shows the view published exactly the other three, in order.
        if (c.expected) expected.push_back(*c.expected);
    }
    f.settle([&] { return f.ended.size() >= expected.size(); });
    // idle() after settle lets any extra ended entry arrive before the comparison, so an
    // unexpected one would be counted.
    f.loop.idle();
    std::vector<std::string> outcomes;
    for (const auto& e : f.ended) {
        EXPECT_TRUE(e.incoming());
        EXPECT_EQ(e.device(), std::optional<DeviceId>(f.device.deviceId()));
        EXPECT_EQ(e.deviceName(), "Phone");
        EXPECT_FALSE(e.sent());
        outcomes.push_back(e.received() ? admission::toString(*e.received()) : "none");
    }
    EXPECT_EQ(outcomes, expected);
}

TEST(TransferViews, AnInterruptedTransferWaitsWithItsHoldsAndFollowsItsSendersName) {
    ViewsFixture f;
    f.watchWaiting();
    f.loop.idle();
    ASSERT_FALSE(f.waiting.empty());
    EXPECT_TRUE(f.waiting.back().empty());

    const auto offer = filesOffer(1, {1000, 500});
    (void)f.interrupted(offer, 300);
    f.settle([&] { return f.waiting.back().size() == 1; });
    // The ledger record is what the waiting row must agree with for held bytes and last activity.
    const auto record = f.loop.runInRealTime(f.incoming.ledger().inProgressFrom(f.device.deviceId())).at(0);
    {
        const WaitingTransfer& shown = f.waiting.back().at(0);
        EXPECT_EQ(shown.id(), incomingId(f.device.deviceId(), offer));
        EXPECT_EQ(shown.sender(), f.device.deviceId());
        EXPECT_EQ(shown.deviceName(), "Phone");
        EXPECT_EQ(shown.offer(), offer);
        EXPECT_EQ(shown.heldBytes(), record.heldBytes);
        EXPECT_GT(shown.heldBytes(), 0);
        EXPECT_EQ(shown.totalBytes(), 1500);
        EXPECT_EQ(shown.since(), record.lastActivity);
        EXPECT_EQ(shown.paused(), std::nullopt);
    }

    // Held later: `since` stays the last activity, not the time the hold began.
    f.now += 60'000;
    f.waiting.back().at(0).pause();
    f.settle([&] { return f.waiting.back().at(0).paused().has_value(); });
    EXPECT_EQ(f.waiting.back().at(0).paused(), std::optional<session::Paused>(session::Paused{true, false}));
    EXPECT_EQ(f.waiting.back().at(0).since(), record.lastActivity);

    (void)f.loop.runInRealTime(f.trust.rename(f.device.deviceId(), std::string("Old phone")));
    f.settle([&] { return f.waiting.back().at(0).deviceName() == "Old phone"; });

    // The cancel goes through the hook given to the views and is recorded there once, with the
    // row's id.
    f.waiting.back().at(0).cancel();
    f.settle([&] { return f.waiting.back().empty(); });
    EXPECT_EQ(f.cancels, std::vector<std::string>{incomingId(f.device.deviceId(), offer)});
}

TEST(TransferViews, ATransferFromADeviceNotKnownWaitsWithoutAName) {
    ViewsFixture f;
    f.watchWaiting();
    const auto stranger = freshDevice().deviceId();
    const auto offer = filesOffer(1, {10});
    (void)f.loop.runInRealTime(f.incoming.ledger().accepted(stranger, offer));
    f.loop.runInRealTime(f.incoming.ledger().stillReceiving(stranger, offer, 5));
    f.settle([&] { return !f.waiting.empty() && f.waiting.back().size() == 1; });
    EXPECT_EQ(f.waiting.back().at(0).sender(), stranger);
    EXPECT_EQ(f.waiting.back().at(0).deviceName(), "");
}

TEST(TransferViews, ASendShowsItsProgressItsHoldAndEndsOnceWithoutADevice) {
    ViewsFixture f;
    f.watchActive();
    f.watchEnded();
    // A 2000-byte file whose send is expected to stop at Finishing, where its row can be paused
    // and then cancelled.
    auto sent = f.sendTo(FakeDevice::acceptAndStall, {ViewsFixture::file(2000)});
    const std::string id = "out:" + sent->offer().transferId.hex();
    f.untilActive({id + " out Laptop Finishing"});

    // Held: the bytes shown are those its row saw moving, which depends on how quickly it went.
    f.active.back().at(0).pause();
    f.settle([&] {
        const auto* held = std::get_if<active_status::Paused>(&f.active.back().at(0).status());
        return held && held->byMe && !held->byPeer && held->total == 2000;
    });
    f.active.back().at(0).cancel();
    f.untilActive({});
    f.settle([&] { return f.ended.size() == 1; });
    const EndedTransfer& e = f.ended.at(0);
    EXPECT_FALSE(e.incoming());
    // The ended entry of a send carries no device id, only the target's name.
    EXPECT_EQ(e.device(), std::nullopt);
    EXPECT_EQ(e.deviceName(), "Laptop");
    EXPECT_EQ(e.offer(), sent->offer());
    EXPECT_FALSE(e.received());
    ASSERT_TRUE(e.sent());
    EXPECT_EQ(sender::toString(*e.sent()), "Cancelled(byPeer=false)");
}

TEST(TransferViews, ASendHeldWhileItsQuestionIsOpenStillTellsItWaitsForTheAnswer) {
    ViewsFixture f;
    (void)f.loop.runInRealTime(f.trust.unverify(f.receiver.identity().deviceId()));
    f.confirmer.answerAtOnce = std::nullopt;
    f.watchActive();
    auto sent = f.sendTo(FakeDevice::complete, {ViewsFixture::file(10)});
    const std::string id = "out:" + sent->offer().transferId.hex();
    f.untilActive({id + " out Laptop Confirming"});
    EXPECT_TRUE(f.active.back().at(0).awaitingConfirmation());

    f.active.back().at(0).pause();
    f.settle([&] { return std::holds_alternative<active_status::Paused>(f.active.back().at(0).status()); });
    // Under the hold the status shows Paused, but awaitingConfirmation still reports the open
    // question.
    EXPECT_TRUE(f.active.back().at(0).awaitingConfirmation()) << "the hold hides the question, not its wait";

    // A false answer to the first question ends the send, and its row leaves the view.
    f.confirmer.answer(0, false);
    f.untilActive({});
}

TEST(TransferViews, NotificationsAloneAreInNoView) {
    ViewsFixture f;
    f.watchActive();
    f.watchEnded();
    // A send whose only item is a 40-byte notification; it must appear in no view.
    auto notice = f.sendTo(FakeDevice::complete, {message::OfferItem{message::ItemKind::Notification, 40, {}, {}, {}}});
    f.settle([&] { return f.outgoing.active().value().empty(); });
    // A send for the user afterwards: the views are live and show only it.
    auto files = f.sendTo(FakeDevice::complete, {ViewsFixture::file(10)});
    f.settle([&] { return f.ended.size() == 1 && f.outgoing.active().value().empty(); });
    // idle() lets any late ended entry for the notification arrive, so the count of 1 is not just
    // a timing accident.
    f.loop.idle();
    EXPECT_EQ(f.ended.size(), 1U);
    EXPECT_EQ(f.ended.at(0).offer(), files->offer());
    // Checks every list ever published, not only the last, so a row for the notification at any
    // moment would fail.
    for (const auto& rows : f.active) {
        for (const auto& row : rows) EXPECT_NE(row.id(), "out:" + notice->offer().transferId.hex());
    }
    EXPECT_TRUE(f.active.back().empty());
}

// The user interface may keep view objects longer than the engine that made them.
TEST(TransferViews, ViewObjectsOfViewsThatAreGoneDoNothing) {
    ViewsFixture f;
    const auto offer = filesOffer(1, {10});
    (void)f.interrupted(offer, 4);
    std::vector<std::vector<WaitingTransfer>> listed;
    {
        // A second TransferViews that lives only in this block. Its waiting list is collected, and
        // the collector is cancelled before the views object is destroyed.
        auto views = std::make_unique<TransferViews>(
            f.incoming, f.outgoing, f.trust, f.background, [&f](DeviceId sender, message::TransferId transferId) {
                return f.cancelIncoming(std::move(sender), std::move(transferId));
            });
        auto collecting = f.loop.start(collect(views->waitingTransfers(), &listed));
        f.settle([&] { return !listed.empty() && listed.back().size() == 1; });
        collecting.cancel();
        f.loop.idle();
    }
    // A copy of a row that outlives its views: pause and cancel on it must do nothing.
    const WaitingTransfer stale = listed.back().at(0);
    stale.pause();
    stale.cancel();
    f.loop.idle();
    // Neither call reached the incoming side: the cancel hook was never called, and the ledger
    // record is not paused here.
    EXPECT_TRUE(f.cancels.empty());
    EXPECT_FALSE(f.incoming.ledger().records().value().at(0).pausedHere);
}

}  // namespace
}  // namespace twn::shared::app::testing
