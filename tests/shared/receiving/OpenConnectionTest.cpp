/*
 * These tests check openConnection against real sockets. A reachable loopback endpoint gives a
 * connection. A port that is not a TCP port, or a refused address, gives null. A peer that never
 * answers gives null exactly when NetworkSockets::CONNECT_TIMEOUT has passed on the test clock.
 */
#include "shared/receiving/OpenConnection.hpp"

#include "core/net/NetworkSockets.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

namespace twn::shared::receiving {
namespace {

using core::discovery::Endpoint;
using core::net::NetworkSockets;

TEST(OpenConnectionTest, ConnectsToTheEndpointAndNowhereElse) {
    test::TestLoop loop;
    auto work = [&]() -> asio::awaitable<void> {
        auto listener = co_await NetworkSockets::listen(0);
        test::require(listener != nullptr, "listening");
        const std::int32_t port = listener->port();

        // Named first: g++ 12 mishandles braced temporaries inside a co_await expression.
        Endpoint ipv4{"127.0.0.1", port};
        auto connection = co_await openConnection(std::move(ipv4), loop.clock);
        test::require(connection != nullptr, "connected over IPv4");
        auto accepted = co_await listener->next();
        test::require(accepted.has_value(), "accepted");
        connection->close();
        accepted->connection()->close();

        // Ports that are no TCP port, one of them the listener's port plus 65536.
        for (const std::int32_t wrong : {port + 65536, 0, -1}) {
            // With port plus 65536, a value cut down to 16 bits would reach the open listener, so
            // null here shows that the port is rejected and not wrapped.
            Endpoint outOfRange{"127.0.0.1", wrong};
            auto none = co_await openConnection(std::move(outOfRange), loop.clock);
            test::require(none == nullptr, "no connection for a port out of range");
        }
        co_await listener->stop();
        // The listener has stopped, so the IPv6 loopback at the same port refuses the connection.
        Endpoint closed{"::1", port};
        auto refused = co_await openConnection(std::move(closed), loop.clock);
        test::require(refused == nullptr, "none when refused");
    };
    loop.run(work());
}

TEST(OpenConnectionTest, GivesNoneWhenTheConnectLimitPasses) {
    test::TestLoop loop;
    // A listener with a full accept queue takes no further connection: the kernel drops its SYNs.
    asio::io_context other;
    // `other` is never run and nothing calls accept. `listen(0)` and the filler's blocking connect
    // fill the queue, so the next connect gets no answer.
    asio::ip::tcp::acceptor full(other, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    full.listen(0);
    const auto port = full.local_endpoint().port();
    asio::ip::tcp::socket filler(other);
    filler.connect(full.local_endpoint());

    auto opening = loop.start(openConnection(Endpoint{"127.0.0.1", port}, loop.clock));
    loop.idle();
    EXPECT_FALSE(opening.done());
    // One millisecond before the limit the attempt is still pending; at the limit it ends with
    // null.
    loop.advance(NetworkSockets::CONNECT_TIMEOUT - std::chrono::milliseconds(1));
    EXPECT_FALSE(opening.done());
    loop.advance(std::chrono::milliseconds(1));
    loop.finish(opening);
    EXPECT_EQ(opening.result(), nullptr);
}

}  // namespace
}  // namespace twn::shared::receiving
