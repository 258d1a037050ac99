/*
 * Tests askName, which opens a connector's candidates in turn to learn the name of a given device.
 * Candidates is a Connector double. Each of its FunctionCandidates returns one fixed connection,
 * null meaning unreachable, and counts its opens. It also records every candidate reported through
 * authenticated. A ScriptedPeer or a hand-driven remote plays the responder. The tests check four
 * things: unreachable candidates are skipped; a peer proving another device id is passed over, and
 * opening stops at eight; an unparsable Hello is answered with Error InvalidMessage before the
 * next candidate; and on success askName sends Cancel and ends its output.
 */
#include "core/channel/Handshake.hpp"
#include "core/channel/HandshakeHarness.hpp"
#include "core/channel/RecordOpener.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/sender/AskName.hpp"
#include "core/sender/FunctionCandidate.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace twn::core::sender {
namespace {

namespace message = protocol::message;

// Candidates that open the given connections (null: unreachable) and count their opens.
struct Candidates final : Connector {
    // One connection per candidate, in order; a null entry makes that candidate's open give no
    // connection.
    std::vector<std::shared_ptr<channel::RawConnection>> connections;
    std::vector<CandidatePtr> made;
    int opened = 0;
    // Candidates passed to authenticated, in the order reported.
    std::vector<CandidatePtr> told;

    // Must run after connections is filled. Each open function captures this, so the Candidates
    // must outlive every candidate it made.
    void build() {
        for (auto& connection : connections) {
            auto open = std::make_shared<const FunctionCandidate::OpenFunction>(
                [this, connection]() -> asio::awaitable<std::shared_ptr<channel::RawConnection>> {
                    ++opened;
                    co_return connection;
                });
            made.push_back(std::make_shared<FunctionCandidate>(open));
        }
    }
    bool discovers() const override { return false; }
    void authenticated(const CandidatePtr& candidate) override { told.push_back(candidate); }
    // Every call gives the same candidate objects that build made.
    asio::awaitable<std::vector<CandidatePtr>> candidates() override { co_return made; }
};

// The first two opens give no connection, so the handshake runs over the third. The name comes
// from the peer's Hello, "Peer". Only made[2] is reported as authenticated, since it alone proved
// the asked-for device.
TEST(AskName, AsksOverTheThirdCandidateAfterTwoUnreachableOnes) {
    test::TestLoop loop;
    test::ScriptedPeer peer(loop);
    Candidates connector;
    connector.connections = {nullptr, nullptr, peer.ourEnd()};
    connector.build();
    peer.startHandshake();
    auto asking = loop.start(askName(connector, crypto::platformCryptoProvider(), peer.ourIdentity(),
                                     test::deviceHello("Us"), peer.identity().deviceId(), loop.clock));
    peer.requireEstablished();
    peer.expect<message::Cancel>();
    peer.expectEndOfStream();
    loop.finish(asking);
    const auto answer = asking.result();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->name, "Peer");
    ASSERT_EQ(connector.told.size(), 1U);
    EXPECT_EQ(connector.told[0], connector.made[2]);
}

// Ten candidates: the first reaches a peer, but askName asks for a different id. That handshake
// proves the wrong device and is passed over, and the nine unreachable ones follow. Only eight are
// opened, none is reported authenticated, and the answer is empty.
TEST(AskName, PassesOverAnotherDeviceAndOpensAtMostEight) {
    test::TestLoop loop;
    test::ScriptedPeer peer(loop);
    Candidates connector;
    connector.connections = {peer.ourEnd()};
    for (int i = 0; i < 9; ++i) connector.connections.push_back(nullptr);
    connector.build();
    peer.startHandshake();
    // The peer proves its own id, not the one asked for.
    auto asking = loop.start(askName(connector, crypto::platformCryptoProvider(), peer.ourIdentity(),
                                     test::deviceHello("Us"), peer.ourIdentity().deviceId(), loop.clock));
    loop.finish(asking);
    EXPECT_FALSE(asking.result().has_value());
    EXPECT_EQ(connector.opened, 8);
    EXPECT_TRUE(connector.told.empty());
}

TEST(AskName, AnswersAnInvalidHelloWithInvalidMessageAndTriesTheNextCandidate) {
    using test::HandshakeBytes;
    const auto& crypto = crypto::platformCryptoProvider();
    test::TestLoop loop;
    test::ScriptedPeer device(loop);
    // The first candidate proves the same device but speaks a Hello that does not parse.
    auto [first, firstRemote] = test::PipeConnection::makePair();
    test::ScriptedEnd remote(loop, firstRemote);
    Candidates connector;
    connector.connections = {first, device.ourEnd()};
    connector.build();
    device.startHandshake();
    auto asking = loop.start(askName(connector, crypto, device.ourIdentity(), test::deviceHello("Us"),
                                     device.identity().deviceId(), loop.clock));
    loop.idle();

    // The remote plays the responder by hand with a Noise state holding the asked-for device's
    // private key, so it proves the right id while its Hello is invalid.
    auto noise = test::scriptedNoise(crypto, device.identity().privateKey());
    const HandshakeBytes opening = remote.take();
    // The initiator's opening is a 6-byte prefix followed by handshake message 1, which the
    // responder reads from the rest.
    ASSERT_EQ(opening.size(), 38U);
    (void)responderRead1(*noise, std::span(opening).subspan(6));
    // Valid JSON, but with a tiny maxRecord and an empty accepts list, which askName's Hello
    // parsing rejects.
    const std::string badHello = R"({"name":"x","platform":"linux","app":"1","maxRecord":100,"accepts":[]})";
    HandshakeBytes answer{'T', 'W', 3, 3};
    const auto message2 =
        channel::frameHandshakeMessage(responderWrite2(*noise, HandshakeBytes(badHello.begin(), badHello.end())));
    answer.insert(answer.end(), message2.begin(), message2.end());
    remote.send(answer);

    // Message 3, then one record: the Error.
    const HandshakeBytes rest = remote.take();
    ASSERT_GE(rest.size(), 2U);
    // Message 3 is framed by a two-byte big-endian length; for example 0x01 then 0x02 gives 258.
    const std::size_t length3 = (std::size_t{rest[0]} << 8) | rest[1];
    // After message 3 there must be at least a 4-byte record header.
    ASSERT_GE(rest.size(), 2 + length3 + 4);
    (void)responderRead3(*noise, std::span(rest).subspan(2, length3));
    const auto keys = noise->split();
    // Records from askName are opened with the initiator-to-responder key from the split.
    channel::RecordOpener opener(crypto.aesGcm(keys.initiatorToResponder.span()));
    const auto header = std::span(rest).subspan(2 + length3, 4);
    std::vector<std::uint8_t> body(rest.begin() + static_cast<std::ptrdiff_t>(2 + length3 + 4), rest.end());
    // Opens the record in place, so body then holds the plaintext control message.
    ASSERT_TRUE(opener.open(header, body));
    EXPECT_EQ(message::ControlMessage::parse(body),
              message::Parsed<message::ControlMessage>(message::Valid<message::ControlMessage>{
                  message::ControlMessage(message::Error{message::ErrorCode::InvalidMessage, std::nullopt})}));
    // Ending the remote's output after the Error lets askName give up on this candidate and open
    // the next.
    remote.endOutput();

    device.requireEstablished();
    device.expect<message::Cancel>();
    loop.finish(asking);
    ASSERT_TRUE(asking.result().has_value());
    EXPECT_EQ(asking.result()->name, "Peer");
    // Two opens: the candidate with the bad Hello and then the real device. Only the real device
    // is reported as authenticated.
    EXPECT_EQ(connector.opened, 2);
    ASSERT_EQ(connector.told.size(), 1U);
    EXPECT_EQ(connector.told[0], connector.made[1]);
}

}  // namespace
}  // namespace twn::core::sender
