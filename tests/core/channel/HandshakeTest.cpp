/*
 * Drives accept and connect against a peer that the test scripts byte by byte over an in-memory
 * pipe, on a TestLoop whose clock moves only when advanced. A Stage holds one handshake under
 * test, the scripted end and a RecordingCryptoProvider that counts secrets not yet wiped. The
 * table test runs each faulty script, then checks the result string, that the connection is
 * closed, that no watchdog wait remains and that every secret was wiped. Other tests cover
 * timeouts, identity checks, a peer Hello that does not parse, the largest message 2, cancellation
 * and destruction mid-handshake.
 */
#include "core/channel/Handshake.hpp"

#include "HandshakeHarness.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeResult.hpp"
#include "core/channel/NoiseXx.hpp"
#include "core/channel/RecordOpener.hpp"
#include "core/channel/RecordSealer.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/Preamble.hpp"
#include "support/RecordingCryptoProvider.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace twn::core::channel {
namespace {

using test::HandshakeBytes;
using test::ScriptedEnd;
using namespace std::chrono_literals;

// Identities and scripted Noise sides use the real provider directly, so only the handshake under
// test goes through the recording one.
const crypto::CryptoProvider& real() {
    return crypto::platformCryptoProvider();
}

// Adds the two-byte length prefix that the handshake puts before each message.
HandshakeBytes framed(HandshakeBytes body) {
    return frameHandshakeMessage(body);
}

HandshakeBytes concat(std::initializer_list<HandshakeBytes> parts) {
    HandshakeBytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Two magic bytes, then two version bytes, which the bad-magic and version rows below vary; it
// equals the preamble the handshake under test sends.
const HandshakeBytes CURRENT_PREAMBLE{'T', 'W', 3, 3};

/// One handshake under test on one end of a pipe, the test playing the other end.
struct Stage {
    test::RecordingCryptoProvider crypto;  // first, so it outlives every secret below
    test::TestLoop loop;
    // own is the identity of the side under test; other is the usual static key of the scripted
    // peer.
    DeviceIdentity own = DeviceIdentity::generate(real()).identity;
    DeviceIdentity other = DeviceIdentity::generate(real()).identity;
    std::pair<std::shared_ptr<test::PipeConnection>, std::shared_ptr<test::PipeConnection>> pipe =
        test::PipeConnection::makePair();
    // The test's end of the pipe; the handshake under test gets pipe.first.
    ScriptedEnd remote{loop, pipe.second};
    async::TaskHandle<HandshakeResult> outcome;

    // Running to idle lets the handshake send what it can and park on its first read before any
    // script starts.
    void startAccept() {
        outcome = loop.start(
            accept(pipe.first, crypto, own, test::testHello("own"), loop.clock, Handshake::HANDSHAKE_TIMEOUT));
        loop.idle();
    }
    void startConnect(std::optional<protocol::DeviceId> expected = std::nullopt) {
        outcome = loop.start(connect(pipe.first, crypto, own, test::testHello("own"), std::move(expected), loop.clock,
                                     Handshake::HANDSHAKE_TIMEOUT));
        loop.idle();
    }
    // A thrown exception shows as "threw", so a failed task still compares as a string against the
    // table.
    [[nodiscard]] std::string result() const {
        if (!outcome.done()) return "still running";
        if (outcome.failure()) return "threw";
        return toString(outcome.result());
    }

    /// The peer sends `bytes` and then ends its output cleanly.
    void sendThenEnd(const HandshakeBytes& bytes) {
        remote.send(bytes);
        remote.endOutput();
    }
    /// A scripted initiator's opening: its preamble and message 1 from `noise`.
    void sendOpening(NoiseXx& noise) {
        // Message 1 carries an empty payload, as an initiator sends it.
        remote.send(concat({CURRENT_PREAMBLE, framed(initiatorWrite1(noise, NoiseXx::EMPTY_PAYLOAD))}));
    }
    /// A scripted responder's answer to the opening that the initiator under test sent.
    void answerOpening(NoiseXx& noise, std::span<const std::uint8_t> helloJson) {
        const HandshakeBytes opening = remote.take();
        // 4 preamble bytes, a 2-byte length and a 32-byte message 1; subspan(6) skips the first
        // two.
        ASSERT_EQ(opening.size(), 38u);
        (void)responderRead1(noise, std::span(opening).subspan(6));
        // Message 2 carries the scripted responder's Hello as its payload.
        remote.send(concat({CURRENT_PREAMBLE, framed(responderWrite2(noise, helloJson))}));
    }
};

enum class Side { Responder, Initiator };

struct Row {
    std::string_view name;
    Side underTest;
    std::function<void(Stage&)> script;
    std::string_view expected;
};

// Encoded Hello JSON, used as the payload of message 2 or 3.
HandshakeBytes helloJson(std::string name) {
    return test::testHello(std::move(name)).encode();
}

TEST(Handshake, EveryFaultOfThePeerOrTheStreamEndsInItsFailure) {
    // Each row names the side under test, a script for the peer and the exact result string. A
    // clean end where a new unit would start gives Closed; an end or reset in the middle of one
    // gives Broken.
    const Row rows[] = {
        {"stream ends before the preamble", Side::Responder, [](Stage& s) { s.remote.endOutput(); },
         "Failed(failure=ConnectionLost(reason=Closed))"},
        {"bad magic", Side::Responder,
         [](Stage& s) {
             // Only the magic differs from a valid preamble, which is enough for BadPreamble.
             s.remote.send(HandshakeBytes{'T', 'X', 3, 3});
         },
         "Failed(failure=BadPreamble)"},
        {"preamble cut after two bytes", Side::Responder,
         [](Stage& s) {
             s.sendThenEnd(HandshakeBytes{'T', 'W'});
         },
         "Failed(failure=ConnectionLost(reason=Broken))"},
        {"initiator speaks only newer versions", Side::Responder,
         [](Stage& s) {
             // Versions 5 and 4 are both above the 3 of CURRENT_PREAMBLE, so the failure reports
             // peerIsOlder=false.
             s.remote.send(HandshakeBytes{'T', 'W', 5, 4});
         },
         "Failed(failure=NoCommonVersion(peerIsOlder=false))"},
        {"message 1 of 31 bytes", Side::Responder,
         [](Stage& s) {
             // Message 1 must be exactly 32 bytes: one byte fewer, or one more in the next row, is
             // Malformed.
             s.remote.send(concat({CURRENT_PREAMBLE, framed(HandshakeBytes(31, 9))}));
         },
         "Failed(failure=Malformed)"},
        {"message 1 of 33 bytes", Side::Responder,
         [](Stage& s) {
             s.remote.send(concat({CURRENT_PREAMBLE, framed(HandshakeBytes(33, 9))}));
         },
         "Failed(failure=Malformed)"},
        {"stream ends at the boundary before message 1", Side::Responder,
         [](Stage& s) { s.sendThenEnd(CURRENT_PREAMBLE); }, "Failed(failure=ConnectionLost(reason=Closed))"},
        {"stream ends inside the length of message 1", Side::Responder,
         [](Stage& s) {
             // One byte of the two-byte length, then a clean end: the stream ended inside a
             // message, so the reason is Broken, not Closed.
             s.sendThenEnd(concat({CURRENT_PREAMBLE, {0}}));
         },
         "Failed(failure=ConnectionLost(reason=Broken))"},
        {"stream ends inside the body of message 1", Side::Responder,
         [](Stage& s) {
             // The length promises 32 bytes but only 10 arrive before the end.
             s.sendThenEnd(concat({CURRENT_PREAMBLE, {0, 32}, HandshakeBytes(10, 1)}));
         },
         "Failed(failure=ConnectionLost(reason=Broken))"},
        {"connection reset", Side::Responder,
         [](Stage& s) {
             s.remote.send(CURRENT_PREAMBLE);
             s.remote.connection().reset();
             // Idling after the reset lets the handshake see it before the row's checks run.
             s.loop.idle();
         },
         "Failed(failure=ConnectionLost(reason=Broken))"},
        {"low-order ephemeral key", Side::Responder,
         [](Stage& s) {
             s.remote.send(concat({CURRENT_PREAMBLE, framed(HandshakeBytes(32, 0))}));
         },
         "Failed(failure=DegenerateKey)"},
        {"message 3 of 63 bytes", Side::Responder,
         [](Stage& s) {
             auto noise = test::scriptedNoise(real(), s.other.privateKey());
             s.sendOpening(*noise);
             (void)s.remote.take();
             // The scripted initiator gets as far as message 2, which is taken and dropped; 63
             // bytes is one below the 64 of the next row, so Malformed.
             s.remote.send(framed(HandshakeBytes(63, 7)));
         },
         "Failed(failure=Malformed)"},
        {"forged message 3", Side::Responder,
         [](Stage& s) {
             auto noise = test::scriptedNoise(real(), s.other.privateKey());
             s.sendOpening(*noise);
             (void)s.remote.take();
             // 64 bytes of filler pass the length check but fail decryption.
             s.remote.send(framed(HandshakeBytes(64, 7)));
         },
         "Failed(failure=DecryptionFailed)"},
        {"initiator presents the responder's own key", Side::Responder,
         [](Stage& s) {
             // The scripted initiator uses the responder's own static key and writes a proper
             // message 3, so decryption passes and the failure comes from finding its own key.
             auto noise = test::scriptedNoise(real(), s.own.privateKey());
             s.sendOpening(*noise);
             const HandshakeBytes answer = s.remote.take();
             (void)initiatorRead2(*noise, std::span(answer).subspan(6));
             s.remote.send(framed(initiatorWrite3(*noise, helloJson("mirror"))));
         },
         "Failed(failure=SelfConnection)"},
        {"responder ends its output after taking the opening", Side::Initiator,
         [](Stage& s) {
             // 38 bytes is the initiator's opening; ending right after it is a clean end before
             // the responder's preamble, so Closed.
             EXPECT_EQ(s.remote.take().size(), 38u);
             s.remote.endOutput();
         },
         "Failed(failure=ConnectionLost(reason=Closed))"},
        {"responder sends half a preamble, then ends", Side::Initiator,
         [](Stage& s) {
             s.sendThenEnd(HandshakeBytes{'T', 'W'});
         },
         "Failed(failure=ConnectionLost(reason=Broken))"},
        {"responder speaks only older versions", Side::Initiator,
         [](Stage& s) {
             // Versions 2 and 1 are below 3, the reverse of the responder row above, so
             // peerIsOlder is true.
             s.remote.send(HandshakeBytes{'T', 'W', 2, 1});
         },
         "Failed(failure=NoCommonVersion(peerIsOlder=true))"},
        {"message 2 of 95 bytes", Side::Initiator,
         [](Stage& s) {
             // 95 bytes is one below the 96 that the next rows use, and is rejected as Malformed.
             s.remote.send(concat({CURRENT_PREAMBLE, framed(HandshakeBytes(95, 9))}));
         },
         "Failed(failure=Malformed)"},
        {"message 2 of 1025 bytes", Side::Initiator,
         [](Stage& s) {
             // The length bytes 0x04 0x01 give 1025, one past MAX_HANDSHAKE_MESSAGE, and the
             // message is rejected as Malformed even though all 1025 bytes follow.
             s.remote.send(concat({CURRENT_PREAMBLE, {4, 1}, HandshakeBytes(1025, 9)}));
         },
         "Failed(failure=Malformed)"},
        {"forged message 2", Side::Initiator,
         [](Stage& s) {
             const auto key = real().x25519PublicKey(real().randomBytes(32).span());
             HandshakeBytes body(key.begin(), key.end());
             body.resize(96, 7);
             // The body starts with a real public key from a random private key and is padded to
             // 96 bytes, so it fails at decryption rather than as Malformed or DegenerateKey.
             s.remote.send(concat({CURRENT_PREAMBLE, framed(body)}));
         },
         "Failed(failure=DecryptionFailed)"},
        {"responder presents the initiator's own key", Side::Initiator,
         [](Stage& s) {
             // The scripted responder presents the initiator's own static key in message 2.
             auto noise = test::scriptedNoise(real(), s.own.privateKey());
             s.answerOpening(*noise, helloJson("mirror"));
         },
         "Failed(failure=SelfConnection)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Stage for each row, so pipes, clock and secret counts do not carry over between
        // rows.
        Stage stage;
        if (row.underTest == Side::Responder) {
            stage.startAccept();
        } else {
            stage.startConnect();
        }
        row.script(stage);
        // Idling after the script lets the handshake react to the last bytes or end the script
        // produced.
        stage.loop.idle();
        EXPECT_EQ(stage.result(), row.expected);
        EXPECT_TRUE(stage.pipe.first->isClosed());
        EXPECT_EQ(stage.loop.clock.pendingWaits(), 0u) << "the watchdog outlived the handshake";
        // Whatever step it fails at, the handshake leaves no secret unwiped in the recording
        // provider.
        EXPECT_EQ(stage.crypto.secretsNotWiped(), 0u);
    }
}

TEST(Handshake, ResponderSendsItsPreambleBeforeRefusingTheVersion) {
    Stage stage;
    stage.startAccept();
    // Versions 9 and 4 are both above 3, yet the responder still writes its own preamble before
    // failing.
    stage.remote.send(HandshakeBytes{'T', 'W', 9, 4});
    EXPECT_EQ(stage.result(), "Failed(failure=NoCommonVersion(peerIsOlder=false))");
    // take returns exactly the responder's preamble and nothing after it.
    EXPECT_EQ(stage.remote.take(), CURRENT_PREAMBLE);
}

TEST(Handshake, InitiatorReachingAnotherDeviceStopsBeforeShowingItself) {
    Stage stage;
    // A third identity that no side holds, so the scripted responder's key cannot match it.
    const auto expected = DeviceIdentity::generate(real()).identity.deviceId();
    stage.startConnect(expected);
    auto noise = test::scriptedNoise(real(), stage.other.privateKey());
    stage.answerOpening(*noise, helloJson("someone else"));
    EXPECT_EQ(stage.result(), "Failed(failure=IdentityMismatch(actual=" + stage.other.deviceId().hex() + "))");
    // The mismatch is found from message 2, so message 3 is never written, and the connection is
    // closed, which the scripted end sees as its peer gone.
    EXPECT_TRUE(stage.remote.take().empty()) << "message 3 was sent";
    EXPECT_TRUE(stage.remote.connection().isPeerClosed());
}

TEST(Handshake, SilentPeerIsCutOffByTheWatchdogAtTheTimeLimit) {
    for (const Side side : {Side::Responder, Side::Initiator}) {
        SCOPED_TRACE(side == Side::Responder ? "responder" : "initiator");
        Stage stage;
        if (side == Side::Responder) {
            stage.startAccept();
            stage.remote.send(CURRENT_PREAMBLE);  // then nothing more
        } else {
            stage.startConnect();
        }
        // One nanosecond short of the timeout nothing happens; the next nanosecond fires the
        // watchdog, which ends the handshake, closes the connection and wipes the secrets.
        stage.loop.advance(Handshake::HANDSHAKE_TIMEOUT - 1ns);
        EXPECT_EQ(stage.result(), "still running");
        stage.loop.advance(1ns);
        EXPECT_EQ(stage.result(), "Failed(failure=ConnectionLost(reason=TimedOut))");
        EXPECT_TRUE(stage.remote.connection().isPeerClosed());
        EXPECT_EQ(stage.crypto.secretsNotWiped(), 0u);
    }
}

TEST(Handshake, PeerHelloThatDoesNotParseLeavesAUsableChannelWithTheSmallestRecordLimit) {
    Stage stage;
    stage.startAccept();
    auto noise = test::scriptedNoise(real(), stage.other.privateKey());
    stage.sendOpening(*noise);
    const HandshakeBytes answer = stage.remote.take();
    (void)initiatorRead2(*noise, std::span(answer).subspan(6));
    // Every field parses except maxRecord, 100, which is out of range, so the result is
    // InvalidHello with a channel instead of Failed.
    const std::string badHello = R"({"name":"x","platform":"linux","app":"1","maxRecord":100,"accepts":[]})";
    const HandshakeBytes message3 = framed(initiatorWrite3(*noise, HandshakeBytes(badHello.begin(), badHello.end())));
    auto keys = noise->split();
    // The scripted peer is the initiator, so it seals with initiatorToResponder and opens the
    // channel's records with responderToInitiator.
    RecordSealer sealer(real().aesGcm(keys.initiatorToResponder.span()));
    RecordOpener opener(real().aesGcm(keys.responderToInitiator.span()));
    const std::string ping = R"({"type":"x"})";
    // The record rides in the same write as message 3: the channel must not lose it.
    stage.remote.send(
        concat({message3, sealer.seal(protocol::RecordType::Control, HandshakeBytes(ping.begin(), ping.end()))}));

    ASSERT_EQ(stage.result(), "InvalidHello(channel=SecureChannel(peer=" + stage.other.deviceId().hex() +
                                  "), detail=maxRecord out of range)");
    auto channel = std::get<handshake_result::InvalidHello>(stage.outcome.result()).channel;
    // With the peer's Hello refused, the channel falls back to MIN_MAX_RECORD, and its handshake
    // hash equals the one from the scripted split.
    EXPECT_EQ(channel->peerMaxRecord(), protocol::ProtocolLimits::MIN_MAX_RECORD);
    EXPECT_EQ(channel->handshakeHash(), keys.handshakeHash);

    auto read = stage.loop.start(channel->read());
    stage.loop.idle();
    ASSERT_TRUE(read.done());
    // The 12-byte record that came in the same write as message 3 is read back intact.
    EXPECT_EQ(toString(read.result()), "Control(plaintext=12 bytes)");

    const HandshakeBytes largest(protocol::ProtocolLimits::MIN_MAX_RECORD, 5);
    auto written = stage.loop.start(channel->writeData(largest, 0, largest.size()));
    stage.loop.idle();
    EXPECT_TRUE(written.done() && !written.failure());
    HandshakeBytes record = stage.remote.take();
    // A record of exactly MIN_MAX_RECORD bytes goes out as a 4-byte header, the sealed body and a
    // 16-byte tag.
    ASSERT_EQ(record.size(), 4 + largest.size() + 16);
    HandshakeBytes body(record.begin() + 4, record.end());
    // The header is passed to open alongside the body, which is opened in place and compared with
    // what was written.
    EXPECT_TRUE(opener.open(std::span(record).first(4), body));
    EXPECT_EQ(body, largest);

    const HandshakeBytes tooLarge(protocol::ProtocolLimits::MIN_MAX_RECORD + 1, 5);
    const auto writeTooLarge = [&] { stage.loop.run(channel->writeData(tooLarge, 0, tooLarge.size())); };
    // One byte more than the peer's limit is refused with std::invalid_argument instead of being
    // sent.
    EXPECT_THROW(writeTooLarge(), std::invalid_argument);
    channel->close();
}

TEST(Handshake, MessageTwoOfTheLargestSizeIsAccepted) {
    Stage stage;
    stage.startConnect();
    // Unknown keys pad the responder's Hello to the largest one that fits.
    std::string hello = R"({"name":"big","platform":"linux","app":"1","maxRecord":16384,"accepts":["file"],"pad":""})";
    // The padding goes inside the empty "pad" value, before its closing quote and the brace, and
    // brings the text to exactly MAX_HELLO_BYTES.
    hello.insert(hello.size() - 2, Handshake::MAX_HELLO_BYTES - hello.size(), 'p');
    ASSERT_EQ(hello.size(), Handshake::MAX_HELLO_BYTES);
    auto noise = test::scriptedNoise(real(), stage.other.privateKey());
    stage.answerOpening(*noise, HandshakeBytes(hello.begin(), hello.end()));
    // The scripted responder wrote its 4-byte preamble, a 2-byte length and a message 2 of exactly
    // MAX_HANDSHAKE_MESSAGE bytes, so the largest Hello makes the largest message.
    EXPECT_EQ(stage.remote.connection().bytesWritten(), 4 + 2 + Handshake::MAX_HANDSHAKE_MESSAGE);
    ASSERT_TRUE(stage.outcome.done());
    const HandshakeResult result = stage.outcome.result();
    const auto* established = std::get_if<handshake_result::Established>(&result);
    ASSERT_NE(established, nullptr) << stage.result();
    EXPECT_EQ(established->peerHello.name, "big");
    // The unknown pad key is ignored, and maxRecord 16384 is taken as given.
    EXPECT_EQ(established->channel->peerMaxRecord(), 16384);
}

TEST(Handshake, BothSidesEstablishTheSameChannelAndLeaveNoSecretBehind) {
    // Declared outside the block so its wipe count is read only after the loop, the channels and
    // the identities are destroyed.
    test::RecordingCryptoProvider crypto;
    {
        test::TestLoop loop;
        const auto alice = DeviceIdentity::generate(real()).identity;
        const auto bob = DeviceIdentity::generate(real()).identity;
        auto [initiatorEnd, responderEnd] = test::PipeConnection::makePair();
        auto aliceHello = test::testHello("Alice");
        auto bobHello = test::testHello("Bob");
        // Bob raises his limit to the largest so that both views of it can be checked: Alice's
        // peerMaxRecord and Bob's ownMaxRecord.
        bobHello.maxRecord = protocol::ProtocolLimits::MAX_MAX_RECORD;
        auto initiator = loop.start(
            connect(initiatorEnd, crypto, alice, aliceHello, bob.deviceId(), loop.clock, Handshake::HANDSHAKE_TIMEOUT));
        auto responder =
            loop.start(accept(responderEnd, crypto, bob, bobHello, loop.clock, Handshake::HANDSHAKE_TIMEOUT));
        // Both sides run on the same loop, so one idle carries the whole exchange between them.
        loop.idle();
        ASSERT_TRUE(initiator.done() && responder.done());
        const auto toBob = std::get<handshake_result::Established>(initiator.result());
        const auto toAlice = std::get<handshake_result::Established>(responder.result());
        EXPECT_EQ(toBob.peerHello, bobHello);
        EXPECT_EQ(toAlice.peerHello, aliceHello);
        EXPECT_EQ(toBob.channel->peer().deviceId(), bob.deviceId());
        EXPECT_EQ(toAlice.channel->peer().deviceId(), alice.deviceId());
        EXPECT_EQ(toBob.channel->handshakeHash(), toAlice.channel->handshakeHash());
        EXPECT_EQ(toBob.channel->peerMaxRecord(), protocol::ProtocolLimits::MAX_MAX_RECORD);
        EXPECT_EQ(toAlice.channel->ownMaxRecord(), protocol::ProtocolLimits::MAX_MAX_RECORD);
        EXPECT_EQ(loop.clock.pendingWaits(), 0u) << "the watchdog outlived the handshake";

        const HandshakeBytes ask{'{', '}'};
        auto write = loop.start(toBob.channel->writeControl(ask));
        auto read = loop.start(toAlice.channel->read());
        loop.idle();
        ASSERT_TRUE(read.done());
        EXPECT_EQ(toString(read.result()), "Control(plaintext=2 bytes)");

        // The watchdog is gone: ten quiet seconds later the channels are still open.
        loop.advance(Handshake::HANDSHAKE_TIMEOUT * 2);
        EXPECT_FALSE(toBob.channel->isClosed());
        EXPECT_FALSE(initiatorEnd->isClosed());
    }
    EXPECT_EQ(crypto.secretsNotWiped(), 0u);
}

TEST(Handshake, SecretsAreWipedWhenASuspendedHandshakeIsDestroyed) {
    test::RecordingCryptoProvider crypto;
    {
        test::TestLoop loop;
        const auto own = DeviceIdentity::generate(real()).identity;
        const auto other = DeviceIdentity::generate(real()).identity;
        auto [local, remoteEnd] = test::PipeConnection::makePair();
        ScriptedEnd remote(loop, remoteEnd);
        auto outcome =
            loop.start(accept(local, crypto, own, test::testHello("own"), loop.clock, Handshake::HANDSHAKE_TIMEOUT));
        loop.idle();
        auto noise = test::scriptedNoise(real(), other.privateKey());
        remote.send(concat({CURRENT_PREAMBLE, framed(initiatorWrite1(*noise, NoiseXx::EMPTY_PAYLOAD))}));
        EXPECT_FALSE(outcome.done());  // waiting for message 3, with its keys in hand
        EXPECT_GT(crypto.secretsNotWiped(), 0u);
        local.reset();
        remoteEnd.reset();
        // The loop goes away with the handshake suspended inside it.
    }
    // Destroying the loop with the handshake parked inside it must still wipe every secret the
    // handshake held.
    EXPECT_EQ(crypto.secretsNotWiped(), 0u);
}

TEST(Handshake, DeviceReachingItsOwnListenerStopsAfterMessageTwo) {
    Stage stage;
    // A separate pipe joins two handshakes that use the same identity and Hello; the Stage's own
    // pipe and scripted end are left unused.
    auto [initiatorEnd, responderEnd] = test::PipeConnection::makePair();
    auto initiator = stage.loop.start(connect(initiatorEnd, stage.crypto, stage.own, test::testHello("me"),
                                              std::nullopt, stage.loop.clock, Handshake::HANDSHAKE_TIMEOUT));
    auto responder = stage.loop.start(accept(responderEnd, stage.crypto, stage.own, test::testHello("me"),
                                             stage.loop.clock, Handshake::HANDSHAKE_TIMEOUT));
    stage.loop.idle();
    ASSERT_TRUE(initiator.done() && responder.done());
    EXPECT_EQ(toString(initiator.result()), "Failed(failure=SelfConnection)");
    // The initiator finds its own key in message 2 and stops; the responder then meets a clean end
    // where message 3 should be, so Closed.
    EXPECT_EQ(toString(responder.result()), "Failed(failure=ConnectionLost(reason=Closed))");
    EXPECT_EQ(stage.crypto.secretsNotWiped(), 0u);
}

TEST(Handshake, CancelledHandshakeClosesTheConnectionAndWipesItsSecrets) {
    Stage stage;
    stage.startAccept();
    auto noise = test::scriptedNoise(real(), stage.other.privateKey());
    stage.sendOpening(*noise);  // the responder now holds its keys and waits for message 3
    ASSERT_GT(stage.crypto.secretsNotWiped(), 0u);
    // Cancelling at this point ends the task as cancelled instead of with a HandshakeResult, and
    // must still close the connection, drop the watchdog and wipe the keys.
    stage.outcome.cancel();
    stage.loop.idle();
    ASSERT_TRUE(stage.outcome.done());
    EXPECT_TRUE(test::endedCancelled(stage.outcome));
    EXPECT_TRUE(stage.pipe.first->isClosed());
    EXPECT_EQ(stage.loop.clock.pendingWaits(), 0u);
    EXPECT_EQ(stage.crypto.secretsNotWiped(), 0u);
}

TEST(Handshake, BadOwnHelloIsRefusedAndTheConnectionClosed) {
    struct Case {
        std::string_view name;
        std::function<void(protocol::message::Hello&)> change;
        std::string_view error;
    };
    const Case cases[] = {
        {"maxRecord below the smallest", [](auto& h) { h.maxRecord = 16383; }, "maxRecord out of range"},
        {"maxRecord above the largest", [](auto& h) { h.maxRecord = 1048577; }, "maxRecord out of range"},
        {"platform of 17 bytes", [](auto& h) { h.platform = std::string(17, 'p'); }, "platform too long"},
        {"app version of 33 bytes", [](auto& h) { h.app = std::string(33, '1'); }, "app version too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        auto hello = test::testHello("own");
        c.change(hello);
        // connect is called directly because startConnect always uses the default Hello.
        stage.outcome = stage.loop.start(connect(stage.pipe.first, stage.crypto, stage.own, hello, std::nullopt,
                                                 stage.loop.clock, Handshake::HANDSHAKE_TIMEOUT));
        stage.loop.idle();
        // A bad own Hello makes the task throw, not return a Failed result.
        ASSERT_TRUE(stage.outcome.done() && stage.outcome.failure());
        try {
            std::rethrow_exception(stage.outcome.failure());
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string_view(error.what()), c.error);
        }
        EXPECT_TRUE(stage.pipe.first->isClosed());
        // Nothing reached the peer, not even the preamble, so the Hello is checked before anything
        // is written.
        EXPECT_EQ(stage.remote.connection().bytesWaiting(), 0u);
    }
}

}  // namespace
}  // namespace twn::core::channel
