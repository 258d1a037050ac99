/*
 * Tests ScriptedPeer itself, the test double the session tests drive. It runs the handshake
 * against the code under test in either role. It records what our side writes so that expect,
 * expectData, expectPing and expectEndOfStream check it in order. It also sends messages, raw
 * bytes, a close or a reset. Its steps throw std::runtime_error when what they wait for is not
 * there, instead of blocking the loop.
 */
#include "core/channel/Handshake.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/session/MonitoredConnection.hpp"
#include "core/session/SessionFixture.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace twn::core::session {
namespace {

using channel::SecureChannel;
using test::ScriptedPeer;
using test::TestLoop;
namespace message = protocol::message;

asio::awaitable<void> offerThenData(std::shared_ptr<SecureChannel> channel) {
    // Raw Item text; the peer parses it as Item{0, 0}.
    const std::string offer = R"({"type":"item","index":0,"offset":0})";
    const std::vector<std::uint8_t> control(offer.begin(), offer.end());
    co_await channel->writeControl(control);
    const std::vector<std::uint8_t> data{1, 2, 3};
    co_await channel->writeData(data, 0, data.size());
    co_await channel->writePing();
    // Our shutdown shows up at the peer as end of stream.
    co_await channel->shutdownOutput();
}

TEST(ScriptedPeer, DrivesAHandshakeAndRecordsBothWays) {
    TestLoop loop;
    ScriptedPeer peer(loop);
    auto connection = std::make_shared<MonitoredConnection>(peer.ourEnd(), loop.clock);
    // Runs the handshake over our end, wrapped in a MonitoredConnection; the channel's peer is the
    // scripted identity.
    auto channel = peer.connect(connection);
    EXPECT_EQ(channel->peer().deviceId(), peer.identity().deviceId());

    loop.run(offerThenData(channel));
    EXPECT_EQ(peer.expect<message::Item>(), (message::Item{0, 0}));
    EXPECT_EQ(peer.expectData(), (std::vector<std::uint8_t>{1, 2, 3}));
    peer.expectPing();
    peer.expectEndOfStream();

    peer.send(message::Cancel{});
    // 17 bytes is the length of the Cancel text {"type":"cancel"}.
    EXPECT_EQ(channel::toString(loop.run(readOne(channel))), "Control(plaintext=17 bytes)");
    peer.close();
    // The peer's close reaches our reader as EndOfStream.
    EXPECT_EQ(channel::toString(loop.run(readOne(channel))), "EndOfStream");
}

TEST(ScriptedPeer, PlaysTheInitiatorAgainstAResponderUnderTest) {
    TestLoop loop;
    ScriptedPeer::Options options;
    // As initiator the peer opens the handshake and the code under test accepts.
    options.role = ScriptedPeer::Role::Initiator;
    options.hello = test::deviceHello("Phone");
    ScriptedPeer peer(loop, options);
    // The code under test accepts on its own, as a receiver would; the peer's handshake runs beside it.
    peer.startHandshake();
    auto accepted =
        loop.start(channel::accept(peer.ourEnd(), crypto::platformCryptoProvider(), peer.ourIdentity(),
                                   test::deviceHello("Us"), loop.clock, channel::Handshake::HANDSHAKE_TIMEOUT));
    // Runs the loop until accept has finished.
    loop.finish(accepted);
    peer.requireEstablished();
    const auto result = accepted.result();
    const auto* established = std::get_if<channel::handshake_result::Established>(&result);
    ASSERT_NE(established, nullptr) << channel::toString(result);
    EXPECT_EQ(established->peerHello.name, "Phone");
    peer.send(message::Pause{});
    // 16 bytes is the length of the Pause text {"type":"pause"}.
    EXPECT_EQ(channel::toString(loop.run(readOne(established->channel))), "Control(plaintext=16 bytes)");
}

TEST(ScriptedPeer, InjectsBytesOutsideAnyRecord) {
    TestLoop loop;
    ScriptedPeer peer(loop);
    auto channel = peer.connect();
    peer.sendRaw({9, 0, 0, 18});  // no such record type
    // The bad header is reported as a ConnectionLost frame, not thrown.
    EXPECT_EQ(channel::toString(loop.run(readOne(channel))), "ConnectionLost(reason=BadHeader)");
}

TEST(ScriptedPeer, AStepThatCannotFinishFailsInsteadOfWaiting) {
    TestLoop loop;
    ScriptedPeer peer(loop);
    auto channel = peer.connect();
    // Nothing has been written yet, so next throws instead of waiting.
    EXPECT_THROW((void)peer.next(), std::runtime_error);
    EXPECT_THROW(peer.expect<message::Cancel>(), std::runtime_error);
    loop.run(offerThenData(channel));
    EXPECT_THROW(peer.expect<message::Cancel>(), std::runtime_error) << "an Item is not a Cancel";
    EXPECT_THROW(peer.expectPing(), std::runtime_error) << "a data record is not a ping";
    // Each failed expect still consumed the record it examined: the Item, then the data, leaving
    // the ping.
    peer.expectPing();
}

}  // namespace
}  // namespace twn::core::session
