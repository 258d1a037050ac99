// Ending a listener or a connection while each of its operations waits: the wait ends as promised,
// nothing is touched after it is freed (ASan, TSan) and nothing accepted is left open.

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel/ConnectionLostException.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::net {
namespace {

using namespace std::chrono_literals;
using channel::ConnectionLostException;
using channel::RawConnection;
using test::TestLoop;
using Bytes = std::vector<std::uint8_t>;

// The listeners bind to IPv4 loopback only, which the IPv6 connect check below relies on.
const asio::ip::address LOOPBACK = asio::ip::make_address("127.0.0.1");

// These are the three ways a test can end a listener: close(), an awaited stop(), or resetting the
// only shared_ptr the test holds.
enum class End { Close, Stop, Drop };

// The name labels each loop pass in SCOPED_TRACE. The "?" after the switch covers values outside
// the enum.
std::string name(End end) {
    switch (end) {
        case End::Close:
            return "close";
        case End::Stop:
            return "stop";
        case End::Drop:
            return "drop";
    }
    return "?";
}

// Port 0 lets the system pick a free port, which tests then read back through port().
std::shared_ptr<NetworkListener> listenOnLoopback(TestLoop& loop) {
    auto listener = loop.run(NetworkSockets::listen(0, LOOPBACK));
    if (!listener) throw std::runtime_error("no loopback listener");
    return listener;
}

// The listener is taken by reference so that Drop resets the caller's pointer. The callers' later
// `if (listener)` checks then skip stopping a listener that is gone.
void end(TestLoop& loop, std::shared_ptr<NetworkListener>& listener, End how) {
    switch (how) {
        case End::Close:
            listener->close();
            break;
        case End::Stop:
            loop.run(listener->stop());
            break;
        case End::Drop:
            listener.reset();
            break;
    }
}

// Two next() waits are pending at once, and both must complete with an empty result whichever way
// the listener ends. The assert proves the first is still waiting when the end happens.
TEST(ListenerTeardown, AWaitingNextEndsWithNoneHoweverTheListenerEnds) {
    for (const End how : {End::Close, End::Stop, End::Drop}) {
        SCOPED_TRACE(name(how));
        TestLoop loop;
        auto listener = listenOnLoopback(loop);
        auto first = loop.start(listener->next());
        auto second = loop.start(listener->next());
        loop.idle();
        ASSERT_FALSE(first.done());
        end(loop, listener, how);
        loop.finish(first);
        loop.finish(second);
        EXPECT_FALSE(first.result().has_value());
        EXPECT_FALSE(second.result().has_value());
        // Close leaves the pointer set, so stop is still awaited before the loop goes out of
        // scope. After Stop this is a second stop, and after Drop it is skipped.
        if (listener) loop.run(listener->stop());
    }
}

// The client connects but no next() is ever called, so the connection is waiting in the listener's
// queue when the listener ends.
TEST(ListenerTeardown, ConnectionsStillQueuedAreClosedHoweverTheListenerEnds) {
    for (const End how : {End::Close, End::Stop, End::Drop}) {
        SCOPED_TRACE(name(how));
        TestLoop loop;
        auto listener = listenOnLoopback(loop);
        auto client = loop.run(NetworkSockets::connect("127.0.0.1", listener->port(), loop.clock, 10s));
        ASSERT_TRUE(client);
        end(loop, listener, how);
        // The queued connection was closed, so the client's stream ends without a byte.
        Bytes buffer(16);
        std::int32_t count = 0;
        try {
            count = loop.run(client->read(buffer));
        } catch (const ConnectionLostException&) {
            count = RawConnection::END_OF_STREAM;  // a reset is as good: the server side is gone
        }
        EXPECT_EQ(count, RawConnection::END_OF_STREAM);
        if (listener) loop.run(listener->stop());
    }
}

// After stop, next() returns none at once, and a new connect to the old port yields a null
// connection instead of hanging until the 10s limit.
TEST(ListenerTeardown, StopClosesTheListeningSocket) {
    TestLoop loop;
    auto listener = listenOnLoopback(loop);
    const auto port = listener->port();
    loop.run(listener->stop());
    EXPECT_FALSE(loop.run(listener->next()).has_value());
    EXPECT_EQ(loop.run(NetworkSockets::connect("127.0.0.1", port, loop.clock, 10s)), nullptr);
}

// next() is started before the connect so that the accept is already waiting. The accepted side
// reports the client's IPv4 loopback address.
TEST(ListenerTeardown, ListensOnTheGivenLocalAddressOnly) {
    TestLoop loop;
    auto listener = listenOnLoopback(loop);
    auto accepted = loop.start(listener->next());
    auto client = loop.run(NetworkSockets::connect("127.0.0.1", listener->port(), loop.clock, 10s));
    ASSERT_TRUE(client);
    loop.finish(accepted);
    ASSERT_TRUE(accepted.result().has_value());
    EXPECT_EQ(accepted.result()->remoteAddress(), "127.0.0.1");
    // Nothing listens on the IPv6 loopback at that port (where the host has one).
    EXPECT_EQ(loop.run(NetworkSockets::connect("::1", listener->port(), loop.clock, 10s)), nullptr);
    loop.run(listener->stop());
}

/// A connected pair over loopback; the listener is stopped once the server side is accepted.
struct LoopbackPair {
    std::shared_ptr<NetworkConnection> client;
    // The server side is the RawConnection taken out of the inbound result, while the client keeps
    // the NetworkConnection type that connect returns.
    std::shared_ptr<RawConnection> server;
};

// Throws if either side is missing. Stopping the listener afterwards leaves only the two connected
// sockets for the test.
LoopbackPair connectPair(TestLoop& loop) {
    auto listener = listenOnLoopback(loop);
    auto accepted = loop.start(listener->next());
    LoopbackPair pair;
    pair.client = loop.run(NetworkSockets::connect("127.0.0.1", listener->port(), loop.clock, 10s));
    loop.finish(accepted);
    auto inbound = accepted.result();
    if (!pair.client || !inbound) throw std::runtime_error("no loopback pair");
    pair.server = inbound->connection();
    loop.run(listener->stop());
    return pair;
}

// The connection and the buffer are held by shared_ptr values in the coroutine frame, so they stay
// alive for the whole read even if the caller drops its own copies.
asio::awaitable<std::int32_t> readInto(std::shared_ptr<RawConnection> connection, std::shared_ptr<Bytes> buffer) {
    co_return co_await connection->read(*buffer);
}

// Like readInto, this keeps the connection and the bytes alive in the frame until the write
// finishes.
asio::awaitable<void> writeAll(std::shared_ptr<RawConnection> connection, std::shared_ptr<const Bytes> bytes) {
    co_await connection->write(*bytes);
}

// The same pending read is ended two ways. Closing the connection must fail the read with
// ConnectionLostException, while cancelling must end it cancelled and leave the stream usable.
TEST(ConnectionTeardown, AWaitingReadFailsOnCloseAndEndsCleanlyOnCancel) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        TestLoop loop;
        auto pair = connectPair(loop);
        auto buffer = std::make_shared<Bytes>(64);
        auto reading = loop.start(readInto(pair.server, buffer));
        loop.idle();
        ASSERT_FALSE(reading.done());
        if (cancel) {
            reading.cancel();
        } else {
            pair.server->close();
        }
        loop.finish(reading);
        if (cancel) {
            EXPECT_TRUE(test::endedCancelled(reading));
            // Nothing was taken by the cancelled read: the next one gets the bytes.
            const Bytes hello{'h', 'i'};
            loop.run(pair.client->write(hello));
            // Two bytes prove that no data was lost or consumed by the cancelled read.
            EXPECT_EQ(loop.run(pair.server->read(*buffer)), 2);
        } else {
            EXPECT_THROW((void)reading.result(), ConnectionLostException);
        }
        pair.client->close();
        pair.server->close();
    }
}

// The only strong pointer the test holds is moved into the read, and a weak_ptr watches it. The
// connection must survive while the read waits and be freed once the read has finished.
TEST(ConnectionTeardown, AReadKeepsItsConnectionAliveWhenEveryOtherHolderLetsGo) {
    TestLoop loop;
    auto pair = connectPair(loop);
    auto buffer = std::make_shared<Bytes>(64);
    const std::weak_ptr<RawConnection> server = pair.server;
    // std::exchange hands the pointer to the coroutine and nulls pair.server, so the test keeps no
    // owning copy.
    auto reading = loop.start(readInto(std::exchange(pair.server, nullptr), buffer));
    loop.idle();
    ASSERT_FALSE(reading.done());
    EXPECT_FALSE(server.expired());
    const Bytes hello{'h', 'i'};
    loop.run(pair.client->write(hello));
    loop.finish(reading);
    EXPECT_EQ(reading.result(), 2);
    EXPECT_TRUE(server.expired());
    pair.client->close();
}

TEST(ConnectionTeardown, AWriteWaitingForRoomFailsOnCloseAndTearsTheStreamOnCancel) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        TestLoop loop;
        auto pair = connectPair(loop);
        // Far more than the two sockets' buffers hold while nobody reads.
        const auto bytes = std::make_shared<const Bytes>(std::size_t{16} << 20, 0x5a);
        // Nobody reads on the server side, so the write fills the socket buffers and keeps waiting
        // for room.
        auto writing = loop.start(writeAll(pair.client, bytes));
        loop.idle();
        ASSERT_FALSE(writing.done());
        if (cancel) {
            writing.cancel();
        } else {
            pair.client->close();
        }
        loop.finish(writing);
        if (cancel) {
            EXPECT_TRUE(test::endedCancelled(writing));
        } else {
            EXPECT_THROW(writing.result(), ConnectionLostException);
        }
        // Either way the stream is torn: the client's later writes fail.
        const Bytes more{1};
        // Whether the write was cancelled or the connection closed, any later write on the client
        // must throw ConnectionLostException.
        EXPECT_THROW(loop.run(pair.client->write(more)), ConnectionLostException);
        pair.server->close();
    }
}

}  // namespace
}  // namespace twn::core::net
