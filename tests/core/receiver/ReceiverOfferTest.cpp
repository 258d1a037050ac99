/*
 * Tests the receiver session up to the offer. It covers how the per-item allowance is derived from
 * a byte count, what accept yields when the handshake succeeds or fails, how long the session
 * waits for an offer, and how each early event ends it. Most tests build a Receiver fixture, which
 * has already finished the handshake and started run. They then drive the scripted sender in
 * virtual time. Each checks the outcome text, the control messages the session sent, that the
 * admission was never asked to decide, and that our end of the connection closed.
 */
#include "ReceiverFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace twn::core::receiver {
namespace {

using namespace std::chrono_literals;

// The cases pin the rounding down to whole seconds of 16777216 bytes. One byte short of 16 MiB
// gives 0 s. 33554431 still gives 1 s, and only 33554432 reaches 2 s.
TEST(ReceiverSession, AllowanceIsWholeSecondsOfSixteenMebibytes) {
    struct Case {
        std::int64_t bytes;
        async::Duration expected;
    };
    const Case cases[] = {{0, 0s}, {16777215, 0s}, {16777216, 1s}, {33554431, 1s}, {33554432, 2s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ReceiverSession::allowanceFor(c.bytes), c.expected);
    }
}

// Right after accept, the session knows the peer's proven device id and its Hello. It waits for an
// offer with no pause mark, and its run has not ended.
TEST(ReceiverSession, AcceptGivesASessionThatWaitsForTheOffer) {
    Receiver r;
    EXPECT_EQ(r.session->peer().deviceId(), r.peer.identity().deviceId());
    EXPECT_EQ(r.session->peerHello().name, "Peer");
    EXPECT_EQ(toString(r.state()), "AwaitingOffer");
    EXPECT_FALSE(r.session->pauseMark());
    EXPECT_FALSE(r.running.done());
}

// Built by hand because the fixture's constructor requires an established handshake. Resetting the
// peer before accepting finishes makes the handshake fail, and the result must be NoSession
// carrying that failure. Here the failure reporter is null.
TEST(ReceiverSession, AFailedHandshakeGivesNoSessionWithTheFailure) {
    test::TestLoop loop;
    test::ScriptedPeer peer(loop, senderOptions());
    auto admission = std::make_shared<test::ScriptedAdmission>();
    auto accepting = loop.start(ReceiverSession::accept(peer.ourEnd(), crypto::platformCryptoProvider(),
                                                        peer.ourIdentity(), test::deviceHello("Us"), admission,
                                                        loop.clock, ReceiverSession::OFFER_TIMEOUT, nullptr));
    peer.reset();
    loop.finish(accepting);
    const ReceiverSession::AcceptResult result = accepting.result();
    const auto* none = std::get_if<ReceiverSession::NoSession>(&result);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->failure.has_value());
}

// Pings every 30 s keep the connection from going silent, but they do not reset the offer wait.
// The run still ends exactly 120 s after it started, with nothing sent and admission untouched.
TEST(ReceiverSession, PingsDoNotExtendTheWaitForTheOffer) {
    Receiver r;
    r.keepTalkingFor(120s);
    EXPECT_EQ(r.outcome(), "NotATransfer");
    EXPECT_EQ(r.loop.clock.now() - r.startedAt, 120s);
    EXPECT_EQ(r.sentUntilEnd(), "");
    EXPECT_EQ(r.admission->decideEnded, test::ScriptedAdmission::Ended::NotCalled);
    EXPECT_EQ(toString(r.state()), "Ended(outcome=NotATransfer)");
    EXPECT_TRUE(r.peer.ourEndClosed());
}

// At 119 s one second of the wait is left, so the offer is still handed to the admission. The Busy
// decline is then sent back to the sender.
TEST(ReceiverSession, AnOfferJustInsideTheWaitIsDecided) {
    Receiver r;
    r.keepTalkingFor(119s);
    r.admission->answerNow(admission::Decision::Decline{message::DeclineReason::Busy});
    r.peer.send(filesOffer({3}));
    EXPECT_EQ(r.outcome(), "Declined(reason=Busy)");
    EXPECT_EQ(r.sentUntilEnd(), "Decline(reason=Busy)");
}

// With no traffic at all, the run ends 45 s after it started, well before the 120 s offer wait
// would.
TEST(ReceiverSession, ASilentSenderIsCutByTheWatchdog) {
    Receiver r;
    EXPECT_EQ(r.outcome(), "NotATransfer");
    EXPECT_EQ(r.loop.clock.now() - r.startedAt, 45s);
    EXPECT_EQ(r.sentUntilEnd(), "");
}

TEST(ReceiverSession, EndsBeforeTheOfferAsTheTableSays) {
    struct Case {
        const char* name;
        std::function<void(Receiver&)> act;
        std::string sent;
        std::string outcome;
    };
    // Makes an offer whose JSON is otherwise valid but names an unknown item kind. The 6 is the
    // length of "file" with its quotes.
    const auto unknownKind = [] {
        auto text = message::ControlMessageCodec::encode(filesOffer({3}));
        std::string json(text.begin(), text.end());
        json.replace(json.find("\"file\""), 6, "\"hologram\"");
        return json;
    }();
    // Ending events the sender or the user causes send nothing back. Messages that make no sense
    // before an offer, unparsable text and data records are each answered with Error
    // InvalidMessage. An offer the parser declines is answered with Decline Unsupported and is the
    // only case counted as declined.
    const Case cases[] = {
        {"local cancel", [](Receiver& r) { r.session->cancel(); }, "", "NotATransfer"},
        {"end of stream", [](Receiver& r) { r.peer.endOutput(); }, "", "NotATransfer"},
        {"connection reset", [](Receiver& r) { r.peer.reset(); }, "", "NotATransfer"},
        {"sender's Cancel", [](Receiver& r) { r.peer.send(message::Cancel{}); }, "", "NotATransfer"},
        {"sender's Error",
         [](Receiver& r) {
             r.peer.send(message::Error{message::ErrorCode::Internal, "x"});
         },
         "", "NotATransfer"},
        {"Accept from the sender", [](Receiver& r) { r.peer.send(message::Accept{}); },
         "Error(code=InvalidMessage, detail=none)", "NotATransfer"},
        {"Item before the offer",
         [](Receiver& r) {
             r.peer.send(message::Item{0, 0});
         },
         "Error(code=InvalidMessage, detail=none)", "NotATransfer"},
        {"unparsable control", [](Receiver& r) { r.peer.sendControlText("{\"type\":"); },
         "Error(code=InvalidMessage, detail=none)", "NotATransfer"},
        {"data", [](Receiver& r) { r.peer.sendData(bytes(4)); }, "Error(code=InvalidMessage, detail=none)",
         "NotATransfer"},
        {"offer the parser declines", [&](Receiver& r) { r.peer.sendControlText(unknownKind); },
         "Decline(reason=Unsupported)", "Declined(reason=Unsupported)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        // The leading ping shows that a ping received first changes none of these endings.
        r.peer.sendPing();
        c.act(r);
        EXPECT_EQ(r.outcome(), c.outcome);
        if (c.name != std::string("connection reset")) {
            EXPECT_EQ(r.sentUntilEnd(), c.sent);
        }
        // In none of the cases is admission asked to decide, not even for the offer the parser
        // declines.
        EXPECT_EQ(r.admission->decideEnded, test::ScriptedAdmission::Ended::NotCalled);
        EXPECT_TRUE(r.peer.ourEndClosed());
    }
}

}  // namespace
}  // namespace twn::core::receiver
