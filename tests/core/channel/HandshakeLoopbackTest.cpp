#include "core/channel/Handshake.hpp"

#include "HandshakeHarness.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::core::channel {
namespace {

using test::HandshakeBytes;

/// Runs the loop until `done` says so, failing after a generous real-time guard instead of hanging.
template <class Done>
void runUntil(asio::io_context& context, Done done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    context.restart();
    while (!done() && std::chrono::steady_clock::now() < guard) context.run_one_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(done()) << "timed out in real time";
}

asio::awaitable<HandshakeResult> respond(std::shared_ptr<net::NetworkListener> listener,
                                         const crypto::CryptoProvider& crypto, const DeviceIdentity& identity,
                                         async::Clock& clock) {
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
    seen.push_back(toString(co_await bob->read()));

    // Larger than a socket read and the reader's buffer, so it arrives in pieces.
    HandshakeBytes data(200000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    co_await bob->writeData(data, 0, data.size());
    const Incoming received = co_await alice->read();
    const auto* bytes = std::get_if<incoming::Data>(&received);
    seen.push_back(bytes != nullptr && bytes->bytes == data ? "same data" : toString(received));

    co_await alice->writePing();
    seen.push_back(toString(co_await bob->read()));
    co_await alice->shutdownOutput();
    seen.push_back(toString(co_await bob->read()));
    co_return seen;
}

TEST(HandshakeLoopback, ChannelOverRealSocketsCarriesRecordsBothWays) {
    const crypto::CryptoProvider& crypto = crypto::platformCryptoProvider();
    const auto alice = DeviceIdentity::generate(crypto).identity;
    const auto bob = DeviceIdentity::generate(crypto).identity;
    asio::io_context context;
    async::SteadyClock clock;

    auto listening = test::spawnOn(context, net::NetworkSockets::listen(0));
    runUntil(context, [&] { return listening->done; });
    ASSERT_TRUE(listening->value && *listening->value) << "no listener on port 0";
    const auto listener = *listening->value;

    auto responder = test::spawnOn(context, respond(listener, crypto, bob, clock));
    auto initiator = test::spawnOn(context, initiate(listener->port(), crypto, alice, bob.deviceId(), clock));
    runUntil(context, [&] { return responder->done && initiator->done; });
    ASSERT_FALSE(responder->failure || initiator->failure);
    const auto* toBob = std::get_if<handshake_result::Established>(&*initiator->value);
    const auto* toAlice = std::get_if<handshake_result::Established>(&*responder->value);
    ASSERT_TRUE(toBob && toAlice) << toString(*initiator->value) << " / " << toString(*responder->value);
    EXPECT_EQ(toBob->channel->peer().deviceId(), bob.deviceId());
    EXPECT_EQ(toAlice->channel->peer().deviceId(), alice.deviceId());
    EXPECT_EQ(toAlice->peerHello.name, "Alice");

    auto conversation = test::spawnOn(context, converse(toBob->channel, toAlice->channel));
    runUntil(context, [&] { return conversation->done; });
    ASSERT_FALSE(conversation->failure);
    EXPECT_EQ(*conversation->value,
              (std::vector<std::string>{"Control(plaintext=16 bytes)", "same data", "Ping", "EndOfStream"}));

    toBob->channel->close();
    toAlice->channel->close();
    listener->close();
    context.restart();
    context.poll();
}

}  // namespace
}  // namespace twn::core::channel
