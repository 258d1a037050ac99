/*
 * Tests the transfer sender's loop of attempts. Two pure helpers are checked first: how a
 * conversation's outcome becomes an attempt, and when a progress report counts as progress. In
 * virtual time against fake candidates, the tests then check how losses back off, how long an
 * accepted transfer keeps retrying, and how holds and a missing network change the schedule. They
 * also check how a cancel ends the send while still telling a receiver that accepted. Each
 * scenario builds a TransferSenderFixture, adds candidates, and checks when each candidate was
 * opened; jitters replays the seeded draws so the expected times match.
 */
#include "TransferSenderFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace twn::core::sender {
namespace {

using Durations = std::vector<async::Duration>;
namespace oo = outbound_outcome;

/// Open times of a send whose attempts follow each other after `waits`.
Durations after(const std::vector<async::Duration>& waits) {
    // Times start with the first attempt at 0 ms, and each wait is added to the previous time, so
    // {1s, 2s} gives {0, 1s, 3s}.
    Durations times{0ms};
    for (const auto& wait : waits) times.push_back(times.back() + wait);
    return times;
}

TEST(TransferSenderLoop, AConversationEndsTheAttemptByItsOutcome) {
    // A fixed peer identity whose hex is expected in the LostAfterConfirming text.
    const auto peer = protocol::DeviceId::fromDigest(std::vector<std::uint8_t>(32, 3));
    // startedAt prints in nanoseconds, so 5 s appears as 5000000000.
    const async::TimeMark at{5s};
    struct Case {
        const char* name;
        OutboundOutcome outcome;
        bool confirmed;
        bool accepted;
        std::string attempt;
    };
    // Declined with reason Cancelled becomes a cancel by the peer. A lost connection becomes
    // LostAfterConfirming only when the user had confirmed, the transfer was never accepted and no
    // progress was reported. Every other loss becomes Lost with its progress and start time.
    const Case cases[] = {
        {"completed", oo::Completed{}, false, true, "Final(result=Completed)"},
        {"declined busy", oo::Declined{message::DeclineReason::Busy}, false, false,
         "Final(result=Declined(reason=Busy))"},
        {"declined as cancelled", oo::Declined{message::DeclineReason::Cancelled}, false, false,
         "Final(result=Cancelled(byPeer=true))"},
        {"cancelled here", oo::Cancelled{false}, false, true, "Final(result=Cancelled(byPeer=false))"},
        {"cancelled there", oo::Cancelled{true}, false, true, "Final(result=Cancelled(byPeer=true))"},
        {"failed", oo::Failed{message::ErrorCode::Storage, true}, false, true,
         "Final(result=Failed(code=Storage, byPeer=true))"},
        {"not supported", oo::NotSupported{}, false, false, "Final(result=NotSupported)"},
        {"lost after confirming", oo::ConnectionLost{}, true, false, "LostAfterConfirming(peer=" + peer.hex() + ")"},
        {"lost after confirming an accepted transfer", oo::ConnectionLost{}, true, true,
         "Lost(progress=null, startedAt=5000000000)"},
        {"lost unconfirmed", oo::ConnectionLost{}, false, false, "Lost(progress=null, startedAt=5000000000)"},
        {"lost with progress", oo::ConnectionLost{700}, true, false, "Lost(progress=700, startedAt=5000000000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toString(TransferSender::attemptFor(c.outcome, c.confirmed, c.accepted, peer, at)), c.attempt);
    }
}

TEST(TransferSenderLoop, ProgressIsAMebibyteOrEverythingThatWasLeft) {
    constexpr std::int64_t MIB = 1048576;
    struct Case {
        const char* name;
        std::optional<std::int64_t> best;
        std::int64_t progress;
        std::int64_t total;
        bool grew;
    };
    // The first report always counts, a gain of exactly one MiB counts, and one byte less does
    // not. A report below the best does not count, and reaching the total again does. A gain below
    // a MiB can still count close to the total, as in the 9.8 to 9.9 MiB case.
    const Case cases[] = {
        {"first report, nothing held", std::nullopt, 0, 10 * MIB, true},
        {"half a mebibyte more", 2 * MIB, 2 * MIB + MIB / 2, 10 * MIB, false},
        {"seven and a half more", 2 * MIB, 9 * MIB + MIB / 2, 10 * MIB, true},
        {"exactly one more", 2 * MIB, 3 * MIB, 10 * MIB, true},
        {"one byte short", 2 * MIB, 3 * MIB - 1, 10 * MIB, false},
        {"all that remained", 9 * MIB + 8 * MIB / 10, 9 * MIB + 9 * MIB / 10, 10 * MIB, true},
        {"everything again", 10 * MIB, 10 * MIB, 10 * MIB, true},
        {"less than before", 5 * MIB, 4 * MIB, 10 * MIB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TransferSender::isProgress(c.best, c.progress, c.total), c.grew);
    }
}

// A transfer never accepted gets a single attempt. Its only candidate finds nobody, and the send
// ends CouldNotReach without a retry.
TEST(TransferSenderLoop, ATransferNeverAcceptedIsTriedOnce) {
    TransferSenderFixture f;
    auto away = f.add(f.candidate("away", FakeCandidate::nobody()));
    EXPECT_EQ(f.result(), "CouldNotReach");
    EXPECT_EQ(TransferSenderFixture::opensOf(*away), Durations{0ms});
    EXPECT_EQ(f.progressText(), "Ended(result=CouldNotReach)");
}

TEST(TransferSenderLoop, ALostConfirmationIsRetriedOnceAtOnceWithoutAsking) {
    TransferSenderFixture f;
    int asked = 0;
    // Counts how often the user is asked, to show the retry does not ask again.
    SenderSession::Confirm confirm = [&asked](channel::Peer, message::Hello) -> asio::awaitable<bool> {
        ++asked;
        co_return true;
    };
    f.make(std::move(confirm));
    // The device drops each connection after the offer. The retry opens at once (both opens at 0
    // ms), and after that second loss the send gives up as CouldNotReach.
    auto device = f.add(f.deviceCandidate("device", &FakeDevice::dropAfterOffer));
    EXPECT_EQ(f.result(), "CouldNotReach");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(TransferSenderFixture::opensOf(*device), (Durations{0ms, 0ms}));
    // Each of the two links received only the offer.
    ASSERT_EQ(f.device.links().size(), 2u);
    for (const auto& link : f.device.links()) {
        ASSERT_EQ(link->messages.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<message::Offer>(link->messages[0]));
    }
}

TEST(TransferSenderLoop, LossesWithoutProgressBackOffUntilTheScheduleGivesUp) {
    // The same loss schedule ends MayHaveBeenDelivered when every byte had been written, and
    // Interrupted otherwise.
    for (const bool allWritten : {false, true}) {
        SCOPED_TRACE(allWritten);
        TransferSenderFixture f;
        f.transfer->markAccepted();
        f.transfer->setAllWritten(allWritten);
        auto device = f.add(f.deviceCandidate("device", &FakeDevice::dropAtOnce));
        EXPECT_EQ(f.result(), allWritten ? "MayHaveBeenDelivered" : "Interrupted");
        // Seven retries follow the first attempt. The waits double from 1 s and are capped at 15
        // s, each plus a seeded jitter; after the seventh retry is lost the send ends.
        const auto jitter = TransferSenderFixture::jitters(7);
        EXPECT_EQ(TransferSenderFixture::opensOf(*device),
                  after({1s + jitter[0], 2s + jitter[1], 4s + jitter[2], 8s + jitter[3], 15s + jitter[4],
                         15s + jitter[5], 15s + jitter[6]}));
        EXPECT_EQ(f.device.openEnds(), 0u);
    }
}

TEST(TransferSenderLoop, AnAcceptedTransferWhoseDeviceIsGoneIsTriedEveryTenSecondsThirtyTimes) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    auto away = f.add(f.candidate("away", FakeCandidate::nobody()));
    EXPECT_EQ(f.result(), "Interrupted");
    // Thirty opens ten seconds apart, the last at 290 s, where the send also ends.
    EXPECT_EQ(TransferSenderFixture::opensOf(*away), after(std::vector<async::Duration>(29, 10s)));
    EXPECT_EQ(f.now(), 290s);
}

TEST(TransferSenderLoop, WithoutNetworkAnAcceptedTransferWaitsOutItsBudget) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    auto away = f.add(f.candidate("away", FakeCandidate::nobody()));
    // Replacing the monitor needs make() again so that the sender is built with the offline one.
    f.network = std::make_shared<test::FakeNetworkMonitor>(false);
    f.make();
    EXPECT_EQ(f.result(), "Interrupted");
    // With no network no candidate is ever opened, and the accepted transfer ends Interrupted
    // after one hour of virtual time.
    EXPECT_EQ(f.now(), 60min);
    EXPECT_TRUE(away->opens.empty());
}

TEST(TransferSenderLoop, WithoutNetworkATransferNeverAcceptedWaitsForIt) {
    TransferSenderFixture f;
    auto away = f.add(f.candidate("away", FakeCandidate::nobody()));
    f.network = std::make_shared<test::FakeNetworkMonitor>(false);
    f.make();
    f.start();
    // Two days without a network: still Connecting and no attempt made, because a transfer never
    // accepted has no deadline here.
    f.loop.advance(48h);
    EXPECT_EQ(f.progressText(), "Connecting");
    EXPECT_TRUE(away->opens.empty());
    f.network->report(true);
    EXPECT_EQ(f.result(), "CouldNotReach");
    // The single attempt happens the moment the network comes back, at 48 h.
    EXPECT_EQ(TransferSenderFixture::opensOf(*away), Durations{48h});
}

TEST(TransferSenderLoop, AHeldTransferIsTriedEveryThirtySecondsAndAtOnceOnResume) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    auto away = f.add(f.candidate("away", FakeCandidate::nobody()));
    f.make();
    // The argument is how long the hold has already lasted; zero starts a fresh hold.
    f.sender->pause(0s);
    f.start();
    f.loop.advance(95s);
    // While held, attempts come every 30 s instead of the schedule's own waits.
    EXPECT_EQ(TransferSenderFixture::opensOf(*away), (Durations{0s, 30s, 60s, 90s}));
    EXPECT_EQ(f.progressText(), "Waiting");
    // The hold shows in paused() while it lasts and is gone after resume.
    EXPECT_EQ(f.sender->paused().value(), (session::Paused{true, false}));
    f.loop.advance(5s);
    f.sender->resume();
    f.loop.idle();
    // Resuming at 100 s brings an attempt at once, instead of at the next 30-second mark at 120 s.
    EXPECT_EQ(TransferSenderFixture::opensOf(*away).back(), 100s);
    EXPECT_EQ(f.sender->paused().value(), std::nullopt);
    // Unheld again, the schedule decides: ten seconds for a device out of reach.
    f.loop.advance(10s);
    EXPECT_EQ(TransferSenderFixture::opensOf(*away).back(), 110s);
}

TEST(TransferSenderLoop, AHoldEndsTheSendAtThePauseLimit) {
    struct Case {
        const char* name;
        async::Duration pausedFor;
        bool conversation;
        async::Duration ends;
    };
    // The send ends when the hold reaches 24 hours. 23 h 58 min already held leaves 2 min, and 23
    // h 59 min 50 s leaves 10 s. A conversation still running at that moment is ended too, leaving
    // no open ends.
    const Case cases[] = {
        {"held for all but two minutes, device away", 23h + 58min, false, 2min},
        {"taken over nearly expired, device away", 23h + 59min + 50s, false, 10s},
        {"taken over nearly expired, conversation running", 23h + 59min + 50s, true, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferSenderFixture f;
        f.transfer->markAccepted();
        if (c.conversation) {
            f.add(f.deviceCandidate("device", &FakeDevice::acceptAndStall));
        } else {
            f.add(f.candidate("away", FakeCandidate::nobody()));
        }
        f.make();
        f.sender->pause(c.pausedFor);
        EXPECT_EQ(f.result(), "Interrupted");
        EXPECT_EQ(f.now(), c.ends);
        // Ending the send also clears the hold.
        EXPECT_EQ(f.sender->paused().value(), std::nullopt);
        if (c.conversation) {
            ASSERT_EQ(f.device.links().size(), 1u);
            EXPECT_TRUE(f.device.links()[0]->ended);
            EXPECT_EQ(f.device.openEnds(), 0u);
        }
    }
}

// A device that drops the first connection at once and listens on every later one.
FakeDevice::Script dropFirstThenListen() {
    // The counter is shared by every call of the returned script, so only the first connection is
    // dropped.
    auto count = std::make_shared<int>(0);
    return [count](FakeDevice::Channel channel, std::shared_ptr<FakeDevice::Link> link) {
        if ((*count)++ == 0) return FakeDevice::dropAtOnce(std::move(channel), std::move(link));
        return FakeDevice::listen(std::move(channel), std::move(link));
    };
}

TEST(TransferSenderLoop, ACancelWhileWaitingEndsAtOnceAndTellsAReceiverThatAccepted) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    auto device = f.add(f.deviceCandidate("device", dropFirstThenListen()));
    f.start();
    // After the first connection drops, the sender is waiting out its backoff.
    EXPECT_EQ(f.progressText(), "Waiting");
    f.loop.advance(500ms);
    f.sender->cancel();
    f.loop.idle();
    EXPECT_EQ(f.progressText(), "Ended(result=Cancelled(byPeer=false))");
    EXPECT_EQ(f.result(), "Cancelled(byPeer=false)");
    // The cancel at 500 ms ends the send without waiting out the backoff. The accepted receiver is
    // still reached on a second link that carries the offer and then the cancel.
    EXPECT_EQ(f.now(), 500ms);
    ASSERT_EQ(f.device.links().size(), 2u);
    const auto& told = f.device.links()[1]->messages;
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<message::Offer>(told[0]));
    EXPECT_TRUE(std::holds_alternative<message::Cancel>(told[1]));
    EXPECT_EQ(f.device.openEnds(), 0u);
}

TEST(TransferSenderLoop, ACancelBeforeRunEndsWithoutAnAttemptUnlessAccepted) {
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted);
        TransferSenderFixture f;
        if (accepted) f.transfer->markAccepted();
        auto device = f.add(f.deviceCandidate("device", &FakeDevice::listen));
        f.make();
        f.sender->cancel();
        EXPECT_EQ(f.result(), "Cancelled(byPeer=false)");
        // A transfer never accepted is cancelled with no connection at all. An accepted one gets
        // exactly one connection, and it ends with Cancel.
        EXPECT_EQ(f.device.links().size(), accepted ? 1u : 0u);
        if (accepted) {
            const auto& told = f.device.links()[0]->messages;
            ASSERT_FALSE(told.empty());
            EXPECT_TRUE(std::holds_alternative<message::Cancel>(told.back()));
        }
    }
}

TEST(TransferSenderLoop, ABackOffCutShortByNewsWaitsOutItsRestAfterAnotherLoss) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    auto device = f.add(f.deviceCandidate("device", &FakeDevice::dropAtOnce));
    const auto jitter = TransferSenderFixture::jitters(5);
    f.start();
    // The open time of the fourth attempt, after the first three waits with their jitters.
    const async::Duration fourth = 1s + jitter[0] + 2s + jitter[1] + 4s + jitter[2];
    f.loop.advance(fourth + 500ms);
    ASSERT_EQ(device->opens.size(), 4u);
    // News comes half a second into the 8 s backoff and brings an attempt at fourth + 1 s. When
    // that attempt is lost too, the sender waits until the original backoff's end at fourth + 8 s
    // + jitter, then continues with 15 s.
    f.network->report(true);
    f.loop.advance(8s + jitter[3] + 15s + jitter[4]);
    EXPECT_EQ(TransferSenderFixture::opensOf(*device),
              (Durations{0ms, 1s + jitter[0], 1s + jitter[0] + 2s + jitter[1], fourth, fourth + 1s,
                         fourth + 8s + jitter[3], fourth + 8s + jitter[3] + 15s + jitter[4]}));
}

TEST(TransferSenderLoop, AHoldThatEndedRestartsTheSchedule) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    auto device = f.add(f.deviceCandidate("device", &FakeDevice::dropAtOnce));
    const auto jitter = TransferSenderFixture::jitters(4);
    // The open times of the third and fourth attempts.
    const async::Duration third = 1s + jitter[0] + 2s + jitter[1];
    const async::Duration fourth = third + 4s + jitter[2];
    f.start();
    f.loop.advance(third + 500ms);
    f.sender->pause(0s);
    // This advances to fourth + 5 s. While held, the fourth attempt still opened at its time, and
    // the resume that follows brings one more attempt at once.
    f.loop.advance(fourth - third - 500ms + 5s);
    EXPECT_EQ(f.progressText(), "Waiting");
    f.sender->resume();
    f.loop.advance(1500ms);
    // Without the fresh schedule the fifth loss in a row would wait 15 s; it waits as after the first.
    EXPECT_EQ(TransferSenderFixture::opensOf(*device),
              (Durations{0ms, 1s + jitter[0], third, fourth, fourth + 5s, fourth + 5s + 1s + jitter[3]}));
}

TEST(TransferSenderLoop, TheUsersWishesComeFromAnyThreadWithoutWaitingForTheCore) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    f.add(f.candidate("away", FakeCandidate::nobody()));
    f.start();
    // The core is not running while the other thread calls: nothing may wait for it.
    std::thread user([&f] {
        // Each call only records the wish and returns.
        f.sender->pause(0s);
        f.sender->resume();
        f.sender->pause(0s);
        f.sender->cancel();
        f.sender->cancel();
    });
    // The join returning shows that none of the calls waited on the core loop.
    user.join();
    // The last pause before the cancels stays recorded as the user's own hold (byMe), even though
    // the send ended cancelled.
    EXPECT_EQ(f.result(), "Cancelled(byPeer=false)");
    EXPECT_EQ(f.progressText(), "Ended(result=Cancelled(byPeer=false))");
    EXPECT_TRUE(f.transfer->holding().value().byMe);
}

// Records every published progress state in order. The loop never ends by itself, so the caller
// must cancel it.
asio::awaitable<void> collect(const TransferSender* sender, std::vector<std::string>* seen) {
    auto states = sender->progress().stream();
    for (;;) {
        auto value = co_await states.next();
        seen->push_back(toString(*value));
    }
}

TEST(TransferSenderLoop, ACompletedSendPublishesItsEndAndIgnoresALatePause) {
    TransferSenderFixture f;
    f.add(f.deviceCandidate("device", &FakeDevice::complete));
    f.make();
    std::vector<std::string> seen;
    // Watching starts before run, so the first state, Connecting, is seen.
    auto watching = f.loop.start(collect(f.sender.get(), &seen));
    EXPECT_EQ(f.result(), "Completed");
    f.loop.idle();
    // collect never returns, so it is cancelled once the send has ended.
    watching.cancel();
    f.loop.idle();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Connecting");
    EXPECT_EQ(seen.back(), "Ended(result=Completed)");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Connected(state=AwaitingAnswer)"), seen.end());
    // A pause after the send completed leaves the transfer without any hold.
    f.sender->pause(0s);
    EXPECT_EQ(f.transfer->holding().value(), Holding{});
    EXPECT_EQ(f.device.openEnds(), 0u);
}

}  // namespace
}  // namespace twn::core::sender
