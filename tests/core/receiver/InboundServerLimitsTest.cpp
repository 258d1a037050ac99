// The server's fixed bounds against many and hostile peers: handshakes in total and per address,
// sessions that never offer, live and paused user transfers.

#include "InboundServerFixture.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::core::receiver {
namespace {

using namespace std::chrono_literals;

// One flag per dialer in creation order, so a single comparison shows exactly which positions the
// server closed and which it left open.
std::vector<bool> closedByServer(const std::vector<std::unique_ptr<Dialer>>& dialers) {
    std::vector<bool> closed;
    for (const auto& dialer : dialers) closed.push_back(dialer->closedByServer());
    return closed;
}

// Four handshakes that never start are held open; a fifth from the exact same address (including
// the IPv6 scope after '%') must close the oldest of those four, while a fifth from a different
// address or scope closes nothing.
TEST(InboundServerLimits, HandshakesPerAddressCountOnlyThatExactAddress) {
    struct Case {
        const char* name;
        const char* firstFour;
        const char* fifth;
        bool oldestClosed;
    };
    const Case cases[] = {
        {"same dotted IPv4", "192.0.2.1", "192.0.2.1", true},
        {"another IPv4", "192.0.2.1", "192.0.2.2", false},
        {"same link-local address and scope", "fe80::1%2", "fe80::1%2", true},
        {"link-local address on another interface", "fe80::1%2", "fe80::1%3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so handshakes left from one case cannot count toward the next.
        ServerFixture f;
        const auto device = freshDevice();
        // Connections that never start their handshake stay in it until its time limit.
        std::vector<std::unique_ptr<Dialer>> dialers;
        // handshake=false: the server side sits in its handshake with nothing arriving, holding a
        // slot until the time limit.
        for (int i = 0; i < 4; ++i) dialers.push_back(std::make_unique<Dialer>(f, device, c.firstFour, false));
        // Another address alongside, making six handshakes in total, far below the total bound of
        // sixteen used below, so only the per-address bound can close anything here.
        Dialer elsewhere(f, device, "198.51.100.7", false);
        EXPECT_EQ(closedByServer(dialers), std::vector<bool>(4, false));

        dialers.push_back(std::make_unique<Dialer>(f, device, c.fifth, false));
        // Only index 0, the oldest from the shared address, may close; the fifth itself always
        // stays open.
        EXPECT_EQ(closedByServer(dialers), (std::vector<bool>{c.oldestClosed, false, false, false, false}));
        EXPECT_FALSE(elsewhere.closedByServer());
    }
}

// Sixteen stalled handshakes from sixteen distinct addresses reach the total bound without
// touching the per-address one.
TEST(InboundServerLimits, SeventeenthHandshakeClosesTheOldest) {
    ServerFixture f;
    const auto device = freshDevice();
    std::vector<std::unique_ptr<Dialer>> dialers;
    for (int i = 0; i < 16; ++i) {
        dialers.push_back(std::make_unique<Dialer>(f, device, "192.0.2." + std::to_string(i + 1), false));
    }
    EXPECT_EQ(closedByServer(dialers), std::vector<bool>(16, false));

    dialers.push_back(std::make_unique<Dialer>(f, device, "192.0.2.100", false));
    std::vector<bool> expected(17, false);
    expected[0] = true;
    EXPECT_EQ(closedByServer(dialers), expected);

    // A closed handshake no longer counts: its slot went to the newcomer, the next goes to the oldest.
    dialers.push_back(std::make_unique<Dialer>(f, device, "192.0.2.101", false));
    // The eighteenth dialer closes index 1: index 0 is already closed and no longer counted, so
    // index 1 is now the oldest of the sixteen open.
    expected[1] = true;
    expected.push_back(false);
    EXPECT_EQ(closedByServer(dialers), expected);
}

TEST(InboundServerLimits, HandshakeThatRunsOutOfTimeFreesItsSlot) {
    ServerFixture f;
    const auto device = freshDevice();
    std::vector<std::unique_ptr<Dialer>> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(std::make_unique<Dialer>(f, device, "192.0.2.1", false));
    // Virtual time moves past the handshake limit, so every stalled handshake ends and the server
    // closes each connection.
    f.loop.advance(channel::Handshake::HANDSHAKE_TIMEOUT);
    EXPECT_EQ(closedByServer(stalled), std::vector<bool>(4, true));

    // The address may start four new handshakes; a real sender among them gets through.
    std::vector<std::unique_ptr<Dialer>> fresh;
    // Three stalled handshakes plus the real sender below make four from one address, the same
    // count that filled its budget before the time-out.
    for (int i = 0; i < 3; ++i) fresh.push_back(std::make_unique<Dialer>(f, device, "192.0.2.1", false));
    Dialer sender(f, device, "192.0.2.1");
    // The real handshake completes within the refilled budget, and none of the three stalled ones
    // is closed to make room.
    EXPECT_TRUE(sender.established());
    EXPECT_EQ(closedByServer(fresh), std::vector<bool>(3, false));
}

// Eight established sessions that never send an offer are held; a ninth closes the oldest of them.
TEST(InboundServerLimits, NinthSessionWithoutOfferClosesTheOldest) {
    ServerFixture f;
    const auto device = freshDevice();
    std::vector<std::unique_ptr<Dialer>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<Dialer>(f, device, "192.0.2." + std::to_string(i + 1)));
        ASSERT_TRUE(idle.back()->established());
    }
    EXPECT_EQ(closedByServer(idle), std::vector<bool>(8, false));

    idle.push_back(std::make_unique<Dialer>(f, device, "192.0.2.9"));
    ASSERT_TRUE(idle.back()->established());
    std::vector<bool> expected(9, false);
    expected[0] = true;
    EXPECT_EQ(closedByServer(idle), expected);
    // The closed session reads end of stream with no control message first.
    EXPECT_EQ(idle[0]->answerText(), "end");  // closed without a word
    // The next oldest is still open, and the server sends it nothing.
    EXPECT_TRUE(idle[1]->quiet());
}

// Once a session has offered, it leaves the count of sessions awaiting an offer, so the oldest
// still awaiting is the one closed.
TEST(InboundServerLimits, SessionThatOfferedNoLongerCountsAsAwaitingItsOffer) {
    ServerFixture f;
    const auto device = freshDevice();
    std::vector<std::unique_ptr<Dialer>> dialers;
    for (int i = 0; i < 8; ++i) {
        dialers.push_back(std::make_unique<Dialer>(f, device, "192.0.2." + std::to_string(i + 1)));
        ASSERT_TRUE(dialers.back()->established());
    }
    // 'a' converts to the int 97, so transferIdOf gives thirty zeros followed by "61". The offer
    // reaches admission as its first call.
    dialers[0]->send(fileOffer('a'));
    ASSERT_EQ(f.admission->count(), 1U);

    dialers.push_back(std::make_unique<Dialer>(f, device, "192.0.2.9"));
    ASSERT_TRUE(dialers.back()->established());
    // Nine sessions, but only eight still await an offer, so none is closed.
    EXPECT_EQ(closedByServer(dialers), std::vector<bool>(9, false));

    // The oldest still waiting for its offer is the second.
    dialers.push_back(std::make_unique<Dialer>(f, device, "192.0.2.10"));
    ASSERT_TRUE(dialers.back()->established());
    std::vector<bool> expected(10, false);
    // The tenth makes nine awaiting; index 0 has offered, so index 1 is the oldest awaiting and is
    // closed.
    expected[1] = true;
    EXPECT_EQ(closedByServer(dialers), expected);
}

/// Seven accepted, running user transfers and one user offer still being decided (and so counted).
struct FullServer : ServerFixture {
    // Eight senders offer transfers 0 to 7. The first seven are accepted and their Accept is read;
    // the eighth stays undecided. This leaves eight admission calls.
    FullServer() {
        for (int i = 0; i < 8; ++i) {
            senders.push_back(std::make_unique<Dialer>(*this, device, "192.0.2." + std::to_string(i + 1)));
            senders.back()->send(fileOffer(i));
            if (i < 7) {
                (void)admission->accept(admission->last());
                // Lets the server act on the acceptance and send its Accept before it is read.
                loop.idle();
                (void)senders.back()->answerText();  // the Accept
            }
        }
        // Settles anything still pending from the eighth offer, which is never decided here.
        loop.idle();
    }

    /// Puts a record of `offer` from `device` into the ledger's store.
    void recordInProgress(const message::Offer& offer, bool paused) {
        // The record is in progress, holds the current wall clock, and carries the paused flag.
        admission::InboundRecord record{
            device.deviceId(), offer, admission::InboundRecord::InProgress{}, wallClock, 0, paused, false,
            std::nullopt};
        // pausedSince is set only for a paused record; an unpaused one leaves it as built.
        if (paused) record.pausedSince = wallClock;
        // Runs the save to completion before the next offer arrives.
        loop.run(store.save(record));
    }

    /// A new connection of the same sender offers `offer`; gives its answer ("end" for none).
    std::string offerFromNewConnection(const message::Offer& offer) {
        senders.push_back(std::make_unique<Dialer>(*this, device, "192.0.2.50"));
        senders.back()->send(offer);
        // A new admission call means the offer went to a decision. The connection stays open,
        // still deciding, and asked moves up so the next call compares against the new count.
        if (admission->count() > asked) {
            asked = admission->count();
            return "asked";
        }
        // Otherwise the server answered or ended the stream. Hanging up frees this connection
        // before the next call.
        std::string answer = senders.back()->answerText();
        senders.back()->hangUp();
        return answer;
    }

    channel::DeviceIdentity device = freshDevice();
    std::vector<std::unique_ptr<Dialer>> senders;
    // Starts at eight, matching the eight admission calls the constructor makes.
    std::size_t asked = 8;
};

TEST(InboundServerLimits, SevenLivePlusOneDecidingLimitsNewAndResumedUserOffersOnly) {
    FullServer f;
    // The undecided eighth offer is not counted among live transfers.
    ASSERT_EQ(f.server.liveTransferCount(), 7);

    // Seven live plus one deciding: a new user offer is declined Busy and reported through the
    // decline callback.
    EXPECT_EQ(f.offerFromNewConnection(fileOffer('a')), "Decline(reason=Busy)");
    ASSERT_EQ(f.declined.size(), 1U);
    EXPECT_EQ(f.declined[0].reason, message::DeclineReason::Busy);
    EXPECT_EQ(f.declined[0].offer, fileOffer('a'));

    const message::Offer resumed = fileOffer('b');
    f.recordInProgress(resumed, false);
    const auto recordBefore = f.store.records();
    // Resuming an unpaused in-progress transfer is dropped with no answer and leaves the store as
    // it was.
    EXPECT_EQ(f.offerFromNewConnection(resumed), "end");  // dropped without an answer
    EXPECT_EQ(f.store.records(), recordBefore);

    const message::Offer pausedResume = fileOffer('c');
    f.recordInProgress(pausedResume, true);
    // Resuming a paused transfer still goes to a decision despite the bound.
    EXPECT_EQ(f.offerFromNewConnection(pausedResume), "asked");

    // A notification is not a user transfer, so the bound does not apply to it.
    EXPECT_EQ(f.offerFromNewConnection(notificationOffer('d')), "asked");
    // Only the first offer went through the decline callback.
    EXPECT_EQ(f.declined.size(), 1U);
}

// However the eighth decision ends, it must stop counting as deciding and release its transfer.
TEST(InboundServerLimits, DecisionThatEndsAnyWayFreesItsCount) {
    struct Case {
        const char* name;
        void (*end)(FullServer&);
        std::size_t withdrawals;
    };
    const Case cases[] = {
        {"declined",
         [](FullServer& f) {
             // Call 7 is the eighth admission call, the one left undecided.
             test::ControlledAdmission::answer(f.admission->call(7),
                                               admission::Decision::Decline{message::DeclineReason::Rejected});
         },
         0},
        {"failed",
         [](FullServer& f) {
             test::ControlledAdmission::fail(f.admission->call(7), std::make_exception_ptr(std::runtime_error("bug")));
         },
         0},
        {"withdrawn by the sender", [](FullServer& f) { f.senders[7]->send(message::Cancel{}); }, 1},
        {"connection lost", [](FullServer& f) { f.senders[7]->hangUp(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullServer f;
        c.end(f);
        // Lets the server process the ending before offers arrive.
        f.loop.idle();
        EXPECT_EQ(f.admission->withdrawals.size(), c.withdrawals);
        // Seven running, none deciding: one more new user transfer may be decided, and no other.
        EXPECT_EQ(f.offerFromNewConnection(fileOffer('a')), "asked");
        EXPECT_EQ(f.offerFromNewConnection(fileOffer('b')), "Decline(reason=Busy)");
        // Nor is the transfer of the ended decision still claimed.
        EXPECT_EQ(f.offerFromNewConnection(fileOffer(7)), "Decline(reason=Busy)");
    }
}

// Sixteen paused transfers are held; a seventeenth accepted user transfer closes the one paused
// longest.
TEST(InboundServerLimits, SeventeenthPausedUserTransferClosesTheLongestPaused) {
    ServerFixture f;
    const auto device = freshDevice();
    std::vector<std::unique_ptr<Dialer>> paused;
    for (int i = 0; i < 16; ++i) {
        paused.push_back(std::make_unique<Dialer>(f, device, "192.0.2." + std::to_string(i + 1)));
        paused.back()->send(fileOffer(100 + i));
        (void)f.admission->accept(f.admission->last());
        f.loop.idle();
        ASSERT_EQ(paused.back()->answerText(), "Accept(items=[])");
        paused.back()->send(message::Pause{});
        // Virtual time moves between pauses, so the pauses are ordered and index 0 is the longest
        // paused.
        f.loop.advance(100ms);
    }
    EXPECT_EQ(f.server.pausedTransferCount(), 16);
    EXPECT_EQ(f.server.liveTransferCount(), 0);

    Dialer newcomer(f, device, "192.0.2.99");
    newcomer.send(fileOffer(200));
    // The newcomer's offer alone closes paused[0], before its own decision is made.
    EXPECT_TRUE(paused[0]->closedByServer());
    EXPECT_FALSE(paused[1]->closedByServer());
    // Sixteen earlier calls plus the newcomer's.
    ASSERT_EQ(f.admission->count(), 17U);
    (void)f.admission->accept(f.admission->last());
    f.loop.idle();
    EXPECT_EQ(newcomer.answerText(), "Accept(items=[])");
    // One paused transfer was closed and the newcomer is running: 16 - 1 = 15 paused, 1 live.
    EXPECT_EQ(f.server.pausedTransferCount(), 15);
    EXPECT_EQ(f.server.liveTransferCount(), 1);
    // The closed transfer ended as a lost connection, so its sender may resume it.
    EXPECT_EQ(toString(*f.admission->call(0).transfer->ended()), "ConnectionLost");
}

}  // namespace
}  // namespace twn::core::receiver
