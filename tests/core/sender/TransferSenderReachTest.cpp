/*
 * Tests how the transfer sender reaches a device through several candidates, all on the fixture's
 * virtual clock, which moves only when the test advances it. Candidates are opened 250 ms apart,
 * at most eight of them, and a quick failure frees its slot at once. When several candidates
 * connect, the first to finish the handshake wins, it alone is named to the connector, and every
 * other session is closed without a message. Handshake failures are given a rank, and the
 * highest-ranked failure decides how the attempt ends, with acceptance of the transfer turning
 * some failures into a retry. Further cases check that each session is closed when the callback,
 * the connector or a racing candidate throws, or when the send is cancelled.
 */
#include "TransferSenderFixture.hpp"

#include "core/protocol/Preamble.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace twn::core::sender {
namespace {

namespace hf = channel::handshake_failure;

using Durations = std::vector<async::Duration>;

TEST(TransferSenderReach, StaggersHangingCandidatesAndNeverStartsANinth) {
    TransferSenderFixture f;
    std::vector<std::shared_ptr<FakeCandidate>> hanging;
    // Ten candidates that never answer, so none frees a slot and only the stagger and the cap
    // decide when each opens.
    for (int i = 0; i < 10; ++i) {
        hanging.push_back(f.add(f.candidate("c" + std::to_string(i), FakeCandidate::nobody(), FakeCandidate::HANG)));
    }
    f.start();
    // Five seconds is far past the eighth open at 1750 ms, so the missing ninth and tenth opens
    // come from the cap, not from too little time.
    f.loop.advance(5s);
    for (std::size_t i = 0; i < hanging.size(); ++i) {
        SCOPED_TRACE(i);
        // Index i opens at 250 * i ms, e.g. i = 3 at 750 ms; indexes 8 and 9 must never open.
        const Durations expected = i < 8 ? Durations{std::chrono::milliseconds(250 * i)} : Durations{};
        EXPECT_EQ(TransferSenderFixture::opensOf(*hanging[i]), expected);
    }
    EXPECT_EQ(f.progressText(), "Connecting");
}

TEST(TransferSenderReach, ACandidateThatFailsQuicklyIsReplacedAtOnce) {
    TransferSenderFixture f;
    auto quick = f.add(f.candidate("quick", FakeCandidate::nobody()));
    auto second = f.add(f.candidate("second", FakeCandidate::nobody(), FakeCandidate::HANG));
    auto third = f.add(f.candidate("third", FakeCandidate::nobody(), FakeCandidate::HANG));
    f.start();
    // `quick` fails at once, so `second` takes its place at 0 ms with no stagger, and only `third`
    // waits the 250 ms step.
    f.loop.advance(1s);
    EXPECT_EQ(TransferSenderFixture::opensOf(*quick), Durations{0ms});
    EXPECT_EQ(TransferSenderFixture::opensOf(*second), Durations{0ms});
    EXPECT_EQ(TransferSenderFixture::opensOf(*third), Durations{250ms});
}

// Two candidates reach the device in the same moment: the first answer wins, only its candidate is
// named to the connector, and the other session is closed without a word of the conversation.
TEST(TransferSenderReach, OfTwoWinnersTheFirstRunsAndTheOtherIsClosedUnrun) {
    TransferSenderFixture f;
    async::Signal gate;
    // Both candidates share a gate, so neither finishes until the test completes it; this makes
    // both reach the device before a winner is chosen.
    auto first = f.add(f.deviceCandidate("first", &FakeDevice::complete, 0ms, &gate));
    auto second = f.add(f.deviceCandidate("second", &FakeDevice::complete, 0ms, &gate));
    f.start();
    // By 300 ms both candidates have been opened, at 0 and 250 ms, and both are held at the gate.
    f.loop.advance(300ms);
    gate.complete();
    EXPECT_EQ(f.result(), "Completed");
    EXPECT_EQ(TransferSenderFixture::opensOf(*first), Durations{0ms});
    EXPECT_EQ(TransferSenderFixture::opensOf(*second), Durations{250ms});
    ASSERT_EQ(f.device.links().size(), 2u);
    EXPECT_TRUE(f.device.links()[0]->established);
    EXPECT_TRUE(f.device.links()[1]->established);
    ASSERT_EQ(f.connector->told.size(), 1u);
    // The winner is whichever candidate the connector was told about; the checks below then
    // require that the other link carried no message and was ended.
    const std::size_t winner = f.connector->told[0] == first ? 0 : 1;
    EXPECT_FALSE(f.device.links()[winner]->messages.empty());
    EXPECT_TRUE(f.device.links()[1 - winner]->messages.empty()) << "the loser's wire carried a message";
    EXPECT_TRUE(f.device.links()[1 - winner]->ended);
    EXPECT_EQ(f.device.openEnds(), 0u);
}

TEST(TransferSenderReach, WaitsForNewCandidatesOnlyWhenDiscoveringAndNeverAccepted) {
    struct Case {
        const char* name;
        bool discovers;
        bool accepted;
        async::Duration ends;
    };
    // Only a sender that discovers candidates and whose transfer was never accepted waits 10 s for
    // new ones; the others give up at 0 s.
    const Case cases[] = {
        {"discovering, never accepted", true, false, 10s},
        {"fixed candidates", false, false, 0s},
        {"accepted", true, true, 0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferSenderFixture f({1000}, c.discovers);
        if (c.accepted) f.transfer->markAccepted();
        auto& sender = f.make();
        // No candidates are added, so reach can only end as Nobody; the case is decided by how
        // long the virtual clock ran first.
        const Reached reached = f.loop.run(sender.reach(f.device.identity().deviceId(), nullptr));
        EXPECT_EQ(toString(reached), "Nobody");
        EXPECT_EQ(f.now(), c.ends);
    }
}

TEST(TransferSenderReach, ACandidateLearnedWithinTheWindowStartsAtOnceAndWins) {
    // A discovering sender with no candidates is still inside its 10 s window when the late
    // candidate is added at 3 s.
    TransferSenderFixture f({1000}, true);
    f.start();
    f.loop.advance(3s);
    auto late = f.add(f.deviceCandidate("late", &FakeDevice::complete));
    EXPECT_EQ(f.result(), "Completed");
    // The late candidate opens at the moment it was added, 3 s, with no stagger delay.
    EXPECT_EQ(TransferSenderFixture::opensOf(*late), Durations{3s});
    ASSERT_EQ(f.connector->told.size(), 1u);
    EXPECT_EQ(f.connector->told[0], late);
}

TEST(TransferSenderReach, FailureRanksGoByTheHandshakeFailure) {
    const protocol::DeviceId other = protocol::DeviceId::fromDigest(std::vector<std::uint8_t>(32, 7));
    struct Case {
        const char* name;
        Reached found;
        int rank;
    };
    // Expected ranks go from Nobody at 0, through a lost connection at 1, failures in the
    // handshake itself at 2, and an invalid hello at 3, up to a missing common version at 4; the
    // test of the most telling failure relies on 4 outranking 2.
    const Case cases[] = {
        {"nobody", reached::Nobody{}, 0},
        {"lost while closed", reached::WrongPeer{hf::ConnectionLost{hf::ConnectionLost::Reason::Closed}}, 1},
        {"lost by time-out", reached::WrongPeer{hf::ConnectionLost{hf::ConnectionLost::Reason::TimedOut}}, 1},
        {"bad preamble", reached::WrongPeer{hf::BadPreamble{}}, 2},
        {"malformed", reached::WrongPeer{hf::Malformed{}}, 2},
        {"decryption failed", reached::WrongPeer{hf::DecryptionFailed{}}, 2},
        {"degenerate key", reached::WrongPeer{hf::DegenerateKey{}}, 2},
        {"identity mismatch", reached::WrongPeer{hf::IdentityMismatch{other}}, 2},
        {"self connection", reached::WrongPeer{hf::SelfConnection{}}, 2},
        {"invalid hello", reached::WrongPeer{std::nullopt}, 3},
        {"no common version", reached::WrongPeer{hf::NoCommonVersion{true}}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TransferSender::rank(c.found), c.rank);
    }
}

TEST(TransferSenderReach, AFailedHandshakeEndsTheAttemptByItsKindAndTheTransfersAcceptance) {
    const protocol::DeviceId other = protocol::DeviceId::fromDigest(std::vector<std::uint8_t>(32, 7));
    struct Case {
        const char* name;
        std::optional<channel::HandshakeFailure> failure;
        bool accepted;
        const char* attempt;
    };
    // A version mismatch ends the send as Incompatible whether or not the transfer was accepted,
    // and a lost connection is always Unreached; an identity mismatch is final (CouldNotVerify)
    // only when the transfer was never accepted and becomes a retry once it has been.
    const Case cases[] = {
        {"invalid hello", std::nullopt, false, "Final(result=Failed(code=InvalidMessage, byPeer=false))"},
        {"invalid hello, accepted", std::nullopt, true, "Final(result=Failed(code=InvalidMessage, byPeer=false))"},
        {"older peer", hf::NoCommonVersion{true}, true, "Final(result=Incompatible(peerIsOlder=true))"},
        {"newer peer", hf::NoCommonVersion{false}, false, "Final(result=Incompatible(peerIsOlder=false))"},
        {"mismatch", hf::IdentityMismatch{other}, false, "Final(result=CouldNotVerify)"},
        {"mismatch, accepted", hf::IdentityMismatch{other}, true, "Unreached"},
        {"decryption failed", hf::DecryptionFailed{}, false, "Final(result=CouldNotVerify)"},
        {"lost", hf::ConnectionLost{}, false, "Unreached"},
        {"lost, accepted", hf::ConnectionLost{}, true, "Unreached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toString(TransferSender::attemptFor(reached::WrongPeer{c.failure}, c.accepted)), c.attempt);
    }
}

asio::awaitable<std::shared_ptr<channel::RawConnection>> afterPreamble(std::shared_ptr<test::PipeConnection> theirs,
                                                                       std::shared_ptr<test::PipeConnection> ours,
                                                                       protocol::Preamble preamble) {
    // Writes the preamble on the far end before handing back the near end, so the handshake finds
    // it waiting as its first bytes.
    const auto bytes = preamble.encode();
    co_await theirs->write(bytes);
    co_return ours;
}

// A peer that speaks only older versions: it writes its preamble and waits.
FakeCandidate::Opener olderPeer(std::vector<std::shared_ptr<test::PipeConnection>>& keep) {
    // Captures `keep` by reference, so the vector must outlive every call; it keeps each far end
    // open and reachable for the later isPeerClosed check.
    return [&keep] {
        auto [ours, theirs] = test::PipeConnection::makePair();
        keep.push_back(theirs);
        return afterPreamble(theirs, ours, protocol::Preamble(2, 1));
    };
}

TEST(TransferSenderReach, TheMostTellingFailureOfAReachEndsTheSend) {
    struct Case {
        const char* name;
        bool withOlder;
        bool accepted;
        const char* result;
    };
    const Case cases[] = {
        {"no common version beats a mismatch", true, false, "Incompatible(peerIsOlder=true)"},
        {"a mismatch alone, never accepted", false, false, "CouldNotVerify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferSenderFixture f;
        std::vector<std::shared_ptr<test::PipeConnection>> keep;
        // The device proves itself, but the sender expects another one.
        f.make(nullptr, nullptr, protocol::DeviceId::fromDigest(std::vector<std::uint8_t>(32, 9)));
        // The device passes its handshake but is not the expected id, giving an identity mismatch
        // of rank 2.
        f.add(f.deviceCandidate("stranger", &FakeDevice::listen));
        // The older peer adds a failure of rank 4, which wins over the mismatch as the reason the
        // send ends.
        if (c.withOlder) f.add(f.candidate("older", olderPeer(keep)));
        EXPECT_EQ(f.result(), c.result);
        ASSERT_TRUE(f.sender->lastHandshakeFailure());
        EXPECT_EQ(f.device.openEnds(), 0u);
        // Each far end kept for the older peer must see its peer closed, so the losing connection
        // was shut down too.
        for (const auto& end : keep) EXPECT_TRUE(end->isPeerClosed());
    }
}

TEST(TransferSenderReach, AMismatchAfterAnAcceptIsWorthAnotherTry) {
    TransferSenderFixture f;
    f.transfer->markAccepted();
    f.make(nullptr, nullptr, protocol::DeviceId::fromDigest(std::vector<std::uint8_t>(32, 9)));
    f.add(f.deviceCandidate("stranger", &FakeDevice::listen));
    // The second argument is the publish flag; with the transfer accepted, the mismatch makes this
    // attempt Unreached, so the sender may try again.
    const Attempt attempt = f.loop.run(f.sender->attempt(std::nullopt, true));
    EXPECT_EQ(toString(attempt), "Unreached");
    EXPECT_EQ(f.device.openEnds(), 0u);
}

// A ready session that is not handed on is closed on every way out.
TEST(TransferSenderReach, AReadySessionIsClosedWhenMetFails) {
    TransferSenderFixture f;
    // The unreachable co_return makes this lambda a coroutine, so the throw happens while the
    // sender is awaiting it.
    TransferSender::Met met = [](channel::Peer, message::Hello) -> asio::awaitable<void> {
        throw std::runtime_error("met broke");
        co_return;
    };
    f.make(nullptr, std::move(met));
    f.add(f.deviceCandidate("device", &FakeDevice::listen));
    f.start();
    f.loop.finish(*f.running);
    EXPECT_THROW(f.running->result(), std::runtime_error);
    ASSERT_EQ(f.device.links().size(), 1u);
    EXPECT_TRUE(f.device.links()[0]->messages.empty());
    EXPECT_EQ(f.device.openEnds(), 0u);
}

TEST(TransferSenderReach, AReadySessionIsClosedWhenTheConnectorFails) {
    TransferSenderFixture f;
    // The fake connector throws when it is told about the authenticated candidate, after the
    // handshake has finished.
    f.connector->failAuthenticated = true;
    f.add(f.deviceCandidate("device", &FakeDevice::listen));
    f.start();
    f.loop.finish(*f.running);
    EXPECT_THROW(f.running->result(), std::runtime_error);
    ASSERT_EQ(f.device.links().size(), 1u);
    EXPECT_TRUE(f.device.links()[0]->established);
    EXPECT_TRUE(f.device.links()[0]->messages.empty());
    EXPECT_EQ(f.device.openEnds(), 0u);
}

TEST(TransferSenderReach, AConnectionInTheRaceIsClosedWhenAnotherCandidateFails) {
    TransferSenderFixture f;
    async::Signal gate;
    f.add(f.deviceCandidate("device", &FakeDevice::listen, 0ms, &gate));
    // The failing candidate is held by the same gate, so its error comes while the device session
    // is already connected in the race.
    f.add(f.candidate("broken", FakeCandidate::failing(), 0ms, &gate));
    f.start();
    f.loop.advance(300ms);
    gate.complete();
    f.loop.finish(*f.running);
    EXPECT_THROW(f.running->result(), std::runtime_error);
    ASSERT_EQ(f.device.links().size(), 1u);
    EXPECT_TRUE(f.device.links()[0]->messages.empty());
    EXPECT_EQ(f.device.openEnds(), 0u);
}

TEST(TransferSenderReach, EverySessionIsClosedWhenTheSendIsCancelledFromOutside) {
    TransferSenderFixture f;
    // Met never returns, so the session stays open until the send is cancelled from outside.
    TransferSender::Met met = [](channel::Peer, message::Hello) -> asio::awaitable<void> { co_await async::forever(); };
    f.make(nullptr, std::move(met));
    f.add(f.deviceCandidate("device", &FakeDevice::listen));
    f.start();
    ASSERT_EQ(f.device.links().size(), 1u);
    EXPECT_TRUE(f.device.links()[0]->established);
    f.running->cancel();
    // Runs the loop until nothing is ready, giving the cancellation time to reach and close the
    // session.
    f.loop.idle();
    EXPECT_TRUE(test::endedCancelled(*f.running));
    EXPECT_EQ(f.device.openEnds(), 0u);
}

TEST(TransferSenderReach, ACancelDuringTheRaceReachesTheWinnersConversationFirst) {
    TransferSenderFixture f;
    // The device answers only after 100 ms, so the cancel below comes while the race is still
    // running.
    f.add(f.deviceCandidate("device", &FakeDevice::listen, 100ms));
    f.start();
    f.sender->cancel();
    EXPECT_EQ(f.result(), "Cancelled(byPeer=false)");
    ASSERT_EQ(f.device.links().size(), 1u);
    // The winner's conversation gets exactly one message, the Cancel, and nothing from the
    // transfer before it.
    ASSERT_EQ(f.device.links()[0]->messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<message::Cancel>(f.device.links()[0]->messages[0]));
}

TEST(TransferSenderReach, AnAttemptThatDoesNotPublishLeavesProgressAlone) {
    // With publish false the attempt ends Completed while progress stays at Connecting; with
    // publish true progress follows it to the end.
    for (const bool publish : {false, true}) {
        SCOPED_TRACE(publish);
        TransferSenderFixture f;
        f.add(f.deviceCandidate("device", &FakeDevice::complete));
        auto& sender = f.make();
        const Attempt attempt = f.loop.run(sender.attempt(std::nullopt, publish));
        EXPECT_EQ(toString(attempt), "Final(result=Completed)");
        EXPECT_EQ(f.progressText(), publish ? "Connected(state=Ended(outcome=Completed))" : "Connecting");
    }
}

}  // namespace
}  // namespace twn::core::sender
