/*
 * Runs a full handshake between two generated identities over real TCP sockets on the loopback
 * address. It then sends a control record, a large data record, a ping and an end of output
 * through the channels it produced. The responder accepts one inbound connection from a listener
 * on a free port, and the initiator connects to it expecting the responder's device ID. Both
 * coroutines share one TestLoop, run in real time with a steady clock.
 */
#include "core/channel/Handshake.hpp"

#include "HandshakeHarness.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::core::channel {
namespace {

using test::HandshakeBytes;

asio::awaitable<HandshakeResult> respond(std::shared_ptr<net::NetworkListener> listener,
                                         const crypto::CryptoProvider& crypto, const DeviceIdentity& identity,
                                         async::Clock& clock) {
    // Only the first inbound connection is used; if the listener ends first, the task fails
    // instead of returning a result.
    auto inbound = co_await listener->next();
    if (!inbound) throw std::runtime_error("the listener ended");
    co_return co_await accept(inbound->connection(), crypto, identity, test::testHello("Bob"), clock,
                              Handshake::HANDSHAKE_TIMEOUT);
}

asio::awaitable<HandshakeResult> initiate(std::uint16_t port, const crypto::CryptoProvider& crypto,
                                          const DeviceIdentity& identity, protocol::DeviceId expected,
                                          async::Clock& clock) {
    auto connection =
        co_await net::NetworkSockets::connect("127.0.0.1", port, clock, net::NetworkSockets::CONNECT_TIMEOUT);
    if (!connection) throw std::runtime_error("not connected");
    co_return co_await connect(connection, crypto, identity, test::testHello("Alice"), std::move(expected), clock,
                               Handshake::HANDSHAKE_TIMEOUT);
}

/// Records in both directions, each read back as its text form; the last is the end of Alice's output.
asio::awaitable<std::vector<std::string>> converse(std::shared_ptr<SecureChannel> alice,
                                                   std::shared_ptr<SecureChannel> bob) {
    std::vector<std::string> seen;
    const std::string offer = R"({"type":"offer"})";
    const HandshakeBytes control(offer.begin(), offer.end());
    co_await alice->writeControl(control);
    // The 16-byte JSON text shows up on Bob's side as a control record of 16 plaintext bytes.
    seen.push_back(toString(co_await bob->read()));

    // Larger than a socket read and the reader's buffer, so it arrives in pieces.
    HandshakeBytes data(200000);
    // Byte i is i * 7 truncated to eight bits, so pieces joined in the wrong order or at the wrong
    // place would fail the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    co_await bob->writeData(data, 0, data.size());
    const Incoming received = co_await alice->read();
    const auto* bytes = std::get_if<incoming::Data>(&received);
    // A matching payload is recorded as "same data" so the expected list stays short; anything
    // else is recorded in its text form.
    seen.push_back(bytes != nullptr && bytes->bytes == data ? "same data" : toString(received));

    co_await alice->writePing();
    seen.push_back(toString(co_await bob->read()));
    // Ending Alice's output is what makes Bob's last read come back as EndOfStream.
    co_await alice->shutdownOutput();
    seen.push_back(toString(co_await bob->read()));
    co_return seen;
}

TEST(HandshakeLoopback, ChannelOverRealSocketsCarriesRecordsBothWays) {
    const crypto::CryptoProvider& crypto = crypto::platformCryptoProvider();
    const auto alice = DeviceIdentity::generate(crypto).identity;
    const auto bob = DeviceIdentity::generate(crypto).identity;
    test::TestLoop loop;  // real sockets and a steady clock: only ever run in real time
    async::SteadyClock clock;

    // Port 0 lets the system pick a free port; listener->port() then reports which one.
    const auto listener = loop.runInRealTime(net::NetworkSockets::listen(0));
    ASSERT_TRUE(listener) << "no listener on port 0";

    // Both handshakes are started before either is finished, because each waits on the other's
    // messages.
    auto responder = loop.start(respond(listener, crypto, bob, clock));
    auto initiator = loop.start(initiate(listener->port(), crypto, alice, bob.deviceId(), clock));
    loop.finishInRealTime(responder);
    loop.finishInRealTime(initiator);
    // If either task threw, the test stops before reading its result.
    ASSERT_FALSE(responder.failure() || initiator.failure());
    const auto initiated = initiator.result();
    const auto responded = responder.result();
    const auto* toBob = std::get_if<handshake_result::Established>(&initiated);
    const auto* toAlice = std::get_if<handshake_result::Established>(&responded);
    ASSERT_TRUE(toBob && toAlice) << toString(initiated) << " / " << toString(responded);
    EXPECT_EQ(toBob->channel->peer().deviceId(), bob.deviceId());
    EXPECT_EQ(toAlice->channel->peer().deviceId(), alice.deviceId());
    EXPECT_EQ(toAlice->peerHello.name, "Alice");

    const auto seen = loop.runInRealTime(converse(toBob->channel, toAlice->channel));
    EXPECT_EQ(seen, (std::vector<std::string>{"Control(plaintext=16 bytes)", "same data", "Ping", "EndOfStream"}));

    toBob->channel->close();
    toAlice->channel->close();
    listener->close();
    // Closing both channels and the listener, then running the loop until idle, lets the closes
    // take effect before the loop is destroyed.
    loop.idle();
}

}  // namespace
}  // namespace twn::core::channel
