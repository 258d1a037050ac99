// A flood of connections that stall after the preamble, over real loopback sockets: the server keeps
// only its bounded handshakes, answers a well-behaved sender without any time-out having to pass,
// and leaves no descriptor open once everything has ended.

#include "InboundServerFixture.hpp"
#include "core/admission/InboundLedger.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/Handshake.hpp"
#include "core/channel/HandshakeResult.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/net/NetworkSockets.hpp"
#include "core/protocol/Preamble.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/receiver/InboundServer.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace twn::core::receiver {
namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

/// A sender that behaves: connects, proves itself, offers one file and gives the answer's text.
asio::awaitable<std::string> sendOneOffer(std::uint16_t port, async::Clock& clock,
                                          const channel::DeviceIdentity& device, protocol::DeviceId receiver) {
    auto connection =
        co_await net::NetworkSockets::connect("127.0.0.1", port, clock, net::NetworkSockets::CONNECT_TIMEOUT);
    if (!connection) co_return std::string("not connected");
    auto result =
        co_await channel::connect(connection, crypto::platformCryptoProvider(), device, test::deviceHello("Sender"),
                                  std::move(receiver), clock, channel::Handshake::HANDSHAKE_TIMEOUT);
    auto* established = std::get_if<channel::handshake_result::Established>(&result);
    if (!established) co_return "handshake: " + channel::toString(result);
    const auto channel = established->channel;
    const message::ControlMessage offer = fileOffer(1);
    const auto plaintext = message::ControlMessageCodec::encode(offer);
    co_await channel->writeControl(plaintext);
    for (;;) {
        const channel::Incoming frame = co_await channel->read();
        if (std::holds_alternative<channel::incoming::Ping>(frame)) continue;
        const auto* control = std::get_if<channel::incoming::Control>(&frame);
        channel->close();
        if (!control) co_return channel::toString(frame);
        auto parsed = message::ControlMessage::parse(control->plaintext);
        co_return message::toString(std::get<message::Valid<message::ControlMessage>>(parsed).value);
    }
}

TEST(InboundServerFlood, StalledConnectionsLeaveTheServerAnsweringAndNoDescriptorBehind) {
    constexpr int FLOOD = 1000;
    constexpr int BATCH = 50;
    const auto device = freshDevice();  // the crypto provider has made whatever it keeps
    const std::size_t before = openDescriptors();
    {
        test::TestLoop loop;
        test::MemoryInboundRecordStore store;
        admission::InboundLedger ledger{store, [] { return std::int64_t{1'700'000'000'000}; }};
        const auto receiver = freshDevice();
        auto admission = std::make_shared<test::ControlledAdmission>();
        admission->acceptAll = true;
        auto listener = loop.runInRealTime(net::NetworkSockets::listen(0, asio::ip::make_address("127.0.0.1")));
        ASSERT_NE(listener, nullptr);
        async::TaskScope scope(loop.executor(), async::TaskScope::Kind::Supervisor);
        std::vector<std::exception_ptr> unexpected;
        InboundServer server(
            scope, *listener, crypto::platformCryptoProvider(), receiver, [] { return test::deviceHello("Receiver"); },
            ledger, admission, loop.clock,
            [&](std::exception_ptr failure) { unexpected.push_back(std::move(failure)); }, nullptr);
        (void)server.start();

        // Plain blocking sockets that write the preamble and then say nothing more.
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), listener->port());
        const auto preamble = protocol::Preamble::Current.encode();
        asio::io_context flooding;
        std::vector<asio::ip::tcp::socket> flood;
        flood.reserve(FLOOD);
        for (int i = 0; i < FLOOD; ++i) {
            auto& socket = flood.emplace_back(flooding);
            socket.connect(endpoint);
            asio::write(socket, asio::buffer(preamble));
            if (i % BATCH == BATCH - 1) loop.idle();
        }
        loop.idle();
        // The client keeps its thousand ends; the server keeps only the handshakes its bounds allow
        // (besides the loops', the listener's and the client loop's own descriptors).
        EXPECT_LE(openDescriptors(), before + FLOOD + InboundServer::MAX_HANDSHAKING_PER_ADDRESS + 16);

        const auto answer = loop.runInRealTime(sendOneOffer(listener->port(), loop.clock, device, receiver.deviceId()));
        EXPECT_EQ(answer, "Accept(items=[])");
        EXPECT_EQ(admission->count(), 1U);
        EXPECT_TRUE(unexpected.empty());

        for (auto& socket : flood) socket.close();
        loop.runInRealTime(listener->stop());
        loop.runInRealTime(scope.close());
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace twn::core::receiver
