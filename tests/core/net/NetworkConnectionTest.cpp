// What a TCP connection adds to the RawConnection contract: the peer's address text, the one receive
// it owns, and its behaviour when the peer resets or stalls and when another thread closes it.

#include "Streams.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>
#include <asio/socket_base.hpp>

#include <net/if.h>

#include <future>
#include <thread>

namespace twn::core::net {
namespace {

using namespace testing;
using test::require;
using test::yield;
using namespace std::chrono_literals;

// Each row gives an optional peer address and the exact text addressText must produce: no address,
// both families, an IPv4 address carried inside IPv6, IPv6 loopback, and a scoped link-local
// address.
TEST(NetworkConnectionAddress, TextIsNumericWithIpv4PeersOfDualStackAsDottedIpv4) {
    auto scoped = asio::ip::make_address_v6("fe80::1");
    // The scope id is the interface index of "lo", and the expected text "fe80::1%lo" requires the
    // interface name, not its number, after the percent sign.
    scoped.scope_id(if_nametoindex("lo"));
    struct Case {
        std::string_view name;
        std::optional<asio::ip::address> address;
        std::string expected;
    };
    const Case cases[] = {
        {"none", std::nullopt, "unknown"},
        {"IPv4", asio::ip::make_address("192.0.2.7"), "192.0.2.7"},
        {"IPv4 mapped into IPv6", asio::ip::make_address("::ffff:192.0.2.7"), "192.0.2.7"},
        {"IPv6", asio::ip::make_address("2001:db8::1"), "2001:db8::1"},
        {"IPv6 loopback", asio::ip::make_address("::1"), "::1"},
        {"link-local IPv6 keeps its interface", asio::ip::address(scoped), "fe80::1%lo"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failing expectation inside this pass with the row's name, so the
        // loop reports which case broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetworkConnection::addressText(c.address), c.expected);
    }
}

// A listener with one connection accepted from a plain Asio client socket, so the test can make the
// peer misbehave in ways our own connection never would.
class NetworkConnectionPeer : public ::testing::Test {
protected:
    // Teardown drops the connection, closes and drops the listener, drops the peer socket, and
    // calls loop_.idle() only after all of them, while the loop still exists.
    ~NetworkConnectionPeer() override {
        connection_.reset();
        if (listener_) listener_->close();
        listener_.reset();
        peer_.reset();
        loop_.idle();
    }

    asio::awaitable<void> accept(const std::string& host) {
        // Port 0 lets the system pick a free port; the test reads the chosen one back through
        // listener_->port().
        listener_ = co_await NetworkSockets::listen(0);
        require(listener_ != nullptr, "listening");
        // The peer is a bare Asio socket on the loop's own context, so the test can reset or
        // half-close it directly, which our connection class would never do.
        peer_.emplace(loop_.context);
        co_await peer_->async_connect({asio::ip::make_address(host), listener_->port()}, asio::use_awaitable);
        auto inbound = co_await listener_->next();
        require(inbound.has_value(), "accepted");
        // The address text is copied into the fixture because `inbound` lives only in this
        // coroutine's frame.
        inboundAddress_ = inbound->remoteAddress();
        // The cast gives nullptr if the listener hands out another RawConnection type, and require
        // then fails the test instead of a later dereference crashing.
        connection_ = std::dynamic_pointer_cast<NetworkConnection>(inbound->connection());
        require(connection_ != nullptr, "a network connection");
    }

    asio::awaitable<void> peerWrites(std::string_view text) {
        co_await asio::async_write(*peer_, asio::buffer(text.data(), text.size()), asio::use_awaitable);
    }

    void resetPeer() {
        // Linger on with a zero time makes close abort the connection with a reset instead of an
        // orderly end of stream.
        peer_->set_option(asio::socket_base::linger(true, 0));
        peer_->close();
    }

    test::TestLoop loop_;
    std::shared_ptr<NetworkListener> listener_;
    std::optional<asio::ip::tcp::socket> peer_;
    std::shared_ptr<NetworkConnection> connection_;
    std::string inboundAddress_;
};

TEST_F(NetworkConnectionPeer, AcceptedConnectionsReportThePeerAddress) {
    // Both families share one fixture; the connection is dropped and the listener closed at the
    // end of each pass so the second accept starts with fresh members.
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        loop_.runInRealTime([this, host]() -> asio::awaitable<void> { co_await accept(host); }());
        EXPECT_EQ(inboundAddress_, host);
        EXPECT_EQ(connection_->remoteAddress(), host);
        connection_.reset();
        listener_->close();
    }
}

TEST_F(NetworkConnectionPeer, ResetByPeerFailsEveryLaterReadAndWriteWithoutSignal) {
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        co_await accept("127.0.0.1");
        // The reset happens before any read, so the first read meets the reset and not data.
        resetPeer();
        std::vector<std::uint8_t> buffer(16);
        const auto first = co_await failureOf(connection_->read(buffer));
        const auto second = co_await failureOf(connection_->read(buffer));
        EXPECT_TRUE(isConnectionLost(first));
        // The second read must report the same failure as the first, not a new or different error.
        EXPECT_EQ(first, second);
        // Writing into a reset connection must fail, not raise SIGPIPE.
        const std::vector<std::uint8_t> bytes(100000, 1);
        EXPECT_TRUE(isConnectionLost(co_await failureOf(connection_->write(bytes))));
    }());
}

TEST_F(NetworkConnectionPeer, RepeatedlyCancelledReadsLoseNoBytesNorTheEnd) {
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        co_await accept("::1");
        auto executor = co_await asio::this_coro::executor;
        // Each round starts a read, yields so it is really waiting, then cancels it; each must end
        // as a cancellation.
        for (int round = 0; round < 3; ++round) {
            std::vector<std::uint8_t> buffer(4);
            auto waiting = core::async::spawn(executor, connection_->read(buffer));
            co_await yield();
            waiting.cancel();
            co_await waiting.wait();
            EXPECT_TRUE(isCancellation(waiting.failure()));
        }
        // The bytes are written only after all three reads were cancelled, so a receive left
        // behind by a cancelled read would take some of "abcdef" and readExactly would get the
        // wrong text.
        co_await peerWrites("abcdef");
        const auto got = co_await readExactly(*connection_, 6);
        EXPECT_EQ(std::string(got.begin(), got.end()), "abcdef");
        // Half-closing the peer's sending side must still arrive as END_OF_STREAM, showing the end
        // was not swallowed either.
        peer_->shutdown(asio::socket_base::shutdown_send);
        std::vector<std::uint8_t> buffer(4);
        EXPECT_EQ(co_await connection_->read(buffer), channel::RawConnection::END_OF_STREAM);
    }());
}

// The core thread runs the connection; another thread closes it while a read and a stalled write wait.
TEST_F(NetworkConnectionPeer, CloseFromAnotherThreadEndsWaitingReadAndStalledWrite) {
    // A first loop run only accepts, so connection_ exists before the read and write are spawned
    // from outside any coroutine.
    loop_.runInRealTime([this]() -> asio::awaitable<void> { co_await accept("127.0.0.1"); }());
    auto executor = loop_.executor();
    std::vector<std::uint8_t> buffer(16);
    // 16 << 20 is 16 MiB, far beyond what loopback buffers take while nobody reads, so the write
    // stays waiting.
    const std::vector<std::uint8_t> big(16 << 20, 's');
    auto reading = core::async::spawn(executor, connection_->read(buffer));
    auto writing = core::async::spawn(executor, connection_->write(big));
    // The flag holds the closer thread back until the loop has yielded once, so the read and write
    // are already waiting when close runs.
    std::atomic<bool> waiting{false};
    std::thread closer([&] {
        while (!waiting) std::this_thread::yield();
        connection_->close();
    });
    // The second loop run finishes only when both spawned operations have ended, which nothing but
    // the close from the other thread causes.
    loop_.runInRealTime([&]() -> asio::awaitable<void> {
        co_await yield();
        waiting = true;
        co_await reading.wait();
        co_await writing.wait();
    }());
    // The closer is joined before the checks so close has returned before the failures are
    // inspected.
    closer.join();
    EXPECT_TRUE(isConnectionLost(reading.failure()));
    EXPECT_TRUE(isConnectionLost(writing.failure()));
}

// Reads or writes until the connection ends, as a conversation would; counts itself out when done.
asio::awaitable<void> pumpUntilEnd(std::shared_ptr<channel::RawConnection> connection, bool writing,
                                   std::shared_ptr<std::atomic<int>> running) {
    // One 64 KiB buffer serves as the write source for writers and the receive target for readers.
    std::vector<std::uint8_t> buffer(65536, 'p');
    try {
        for (;;) {
            if (writing) {
                co_await connection->write(buffer);
            } else if (co_await connection->read(buffer) == channel::RawConnection::END_OF_STREAM) {
                break;
            }
        }
    } catch (const channel::ConnectionLostException&) {
    }
    // The counter drops on END_OF_STREAM and after ConnectionLostException; any other exception
    // leaves before this line, and the test thread then waits out its 30-second guard and fails.
    --*running;
}

// The program's shape: one core thread runs every connection; another thread closes them at any moment.
TEST(NetworkConnectionThreads, CloseFromAnotherThreadAtAnyMomentEndsEveryReadAndWrite) {
    // The work guard keeps context.run() on the core thread from returning between rounds, when no
    // coroutine is pending.
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::thread core([&] { context.run(); });
    async::SteadyClock clock;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::promise<std::pair<std::shared_ptr<NetworkListener>, std::shared_ptr<channel::RawConnection>>> opened;
        // Four pumps per round: a reader and a writer on each end of the one connection.
        auto running = std::make_shared<std::atomic<int>>(4);
        asio::co_spawn(
            context,
            [&opened, &clock, running]() -> asio::awaitable<void> {
                auto listener = co_await NetworkSockets::listen(0);
                auto a = co_await NetworkSockets::connect("127.0.0.1", listener->port(), clock, 10s);
                auto b = co_await listener->next();
                const auto executor = co_await asio::this_coro::executor;
                std::shared_ptr<channel::RawConnection> client = a;
                for (const bool writing : {false, true}) {
                    // Pumps are detached, so the shared counter is the only signal the test thread
                    // gets that they ended.
                    asio::co_spawn(executor, pumpUntilEnd(client, writing, running), asio::detached);
                    asio::co_spawn(executor, pumpUntilEnd(b->connection(), writing, running), asio::detached);
                }
                // The promise hands the listener and the client end to the test thread; the
                // accepted end is held only by its two pumps.
                opened.set_value({listener, client});
            },
            asio::detached);
        auto [listener, client] = opened.get_future().get();
        // The spin count grows by 50 per round, from 0 up to 950, so the close lands at a
        // different point of the pumps' work in each of the 20 rounds.
        for (int spin = 0; spin < round * 50; ++spin) std::this_thread::yield();
        // This close from the test thread must end all four pumps: the client's directly, the
        // accepted end's through end of stream or a lost connection.
        client->close();
        listener->close();
        // A real-time guard turns a pump that never ends into a failed EXPECT_EQ instead of a
        // hang.
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (*running > 0 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
        EXPECT_EQ(*running, 0);
    }
    // Dropping the guard lets run() return once idle; stop() ends it even if detached work
    // remains, and then the core thread is joined.
    work.reset();
    context.stop();
    core.join();
}

}  // namespace
}  // namespace twn::core::net
