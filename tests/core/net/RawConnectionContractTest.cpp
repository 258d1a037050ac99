// The RawConnection contract, checked on every implementation the project has: the in-memory pipe
// that scripted peers use, and real TCP connections over IPv4 and IPv6 loopback.

#include "Streams.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"
#include "support/PipeConnection.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/socket_base.hpp>

#include <functional>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

namespace twn::core::net {
namespace {

using channel::ConnectionLostException;
using channel::RawConnection;
using namespace testing;
using test::require;
using test::yield;

// The three implementations the contract runs on; each value gets a readable name in the
// instantiation below.
enum class Kind { Pipe, Tcp4, Tcp6 };

// Ends `a` and `b` of a connection, plus the listener that produced them in the TCP cases, which
// stays null for the pipe.
struct Pair {
    std::shared_ptr<RawConnection> a;
    std::shared_ptr<RawConnection> b;
    std::shared_ptr<NetworkListener> listener;
};

class RawConnectionContract : public ::testing::TestWithParam<Kind> {
protected:
    // Teardown drops both ends, closes and drops any listener, then lets the loop idle.
    ~RawConnectionContract() override {
        pair_.a.reset();
        pair_.b.reset();
        if (pair_.listener) pair_.listener->close();
        pair_.listener.reset();
        loop_.idle();
    }

    /// Runs `body` with a fresh connected pair `a`, `b`.
    template <class Body>
    void run(Body body) {
        // `body` is captured by value so the coroutine keeps its own copy for as long as it runs.
        loop_.runInRealTime([this, body]() -> asio::awaitable<void> {
            co_await makePair();
            // pair_ holds shared ownership of both ends for the whole body, which receives only
            // references.
            co_await body(*pair_.a, *pair_.b);
        }());
    }

    /// Runs `body` with a connection `b` and a function that resets its peer abortively: the pipe's
    /// reset, or a TCP peer that closes with a zero linger time.
    template <class Body>
    void runWithResettablePeer(Body body) {
        loop_.runInRealTime([this, body]() -> asio::awaitable<void> {
            // For the pipe, `a` plays the peer and the reset function resets it.
            if (GetParam() == Kind::Pipe) {
                auto [a, b] = test::PipeConnection::makePair(16384);
                pair_.a = a;
                pair_.b = b;
                // The function holds its own shared pointer to `a`, keeping the peer alive until
                // the reset runs.
                std::function<void()> reset = [a = a] { a->reset(); };
                co_await body(*b, std::move(reset));
                // co_return keeps the pipe case out of the TCP setup below.
                co_return;
            }
            auto listener = co_await NetworkSockets::listen(0);
            if (!listener) throw std::runtime_error("no listener");
            pair_.listener = listener;
            const auto host = asio::ip::make_address(GetParam() == Kind::Tcp4 ? "127.0.0.1" : "::1");
            // The peer is a bare Asio socket held by shared pointer, so the reset function owns it
            // for as long as the body may call it.
            auto peer = std::make_shared<asio::ip::tcp::socket>(loop_.context);
            co_await peer->async_connect({host, listener->port()}, asio::use_awaitable);
            auto inbound = co_await listener->next();
            if (!inbound) throw std::runtime_error("nothing accepted");
            // Only `b` is set here; in the TCP cases the peer is the bare socket, not a
            // RawConnection.
            pair_.b = inbound->connection();
            std::function<void()> reset = [peer] {
                // Linger on with zero time makes close reset the connection abortively.
                peer->set_option(asio::socket_base::linger(true, 0));
                peer->close();
            };
            co_await body(*pair_.b, std::move(reset));
        }());
    }

    asio::awaitable<void> makePair() {
        if (GetParam() == Kind::Pipe) {
            // The pipe is made with a capacity of 16384 bytes, far below the 1 to 16 MiB writes
            // the tests use to stall.
            auto [a, b] = test::PipeConnection::makePair(16384);
            pair_.a = a;
            pair_.b = b;
            co_return;
        }
        auto listener = co_await NetworkSockets::listen(0);
        if (!listener) throw std::runtime_error("no listener");
        pair_.listener = listener;
        const std::string host = GetParam() == Kind::Tcp4 ? "127.0.0.1" : "::1";
        auto client = co_await NetworkSockets::connect(host, listener->port(), clock_, NetworkSockets::CONNECT_TIMEOUT);
        if (!client) throw std::runtime_error("no connection");
        auto inbound = co_await listener->next();
        if (!inbound) throw std::runtime_error("nothing accepted");
        // `a` is the connecting client and `b` the accepted end, so every test covers both ways a
        // TCP connection is made.
        pair_.a = client;
        pair_.b = inbound->connection();
    }

    test::TestLoop loop_;
    async::SteadyClock clock_;
    Pair pair_;
};

std::string toText(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST_P(RawConnectionContract, ReadReturnsWhatHasArrivedWithoutWaitingToFillTheBuffer) {
    // With "hello" written, a read into 100 bytes may return any 1 to 5 of them; with n = 2,
    // readExactly then takes the other 3.
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        co_await writeText(a, "hello");
        std::vector<std::uint8_t> buffer(100);
        const auto n = co_await b.read(buffer);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 5);
        buffer.resize(static_cast<std::size_t>(n));
        const auto rest = co_await readExactly(b, 5 - buffer.size());
        EXPECT_EQ(toText(buffer) + toText(rest), "hello");
    });
}

TEST_P(RawConnectionContract, ShutdownOutputEndsTheStreamAfterEveryWrittenByte) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        co_await writeText(a, "0123456789");
        // Output is shut down after the write, so b must get all 10 bytes before the stream ends.
        co_await a.shutdownOutput();
        EXPECT_EQ(toText(co_await readToEnd(b)), "0123456789");
        std::vector<std::uint8_t> buffer(8);
        EXPECT_EQ(co_await b.read(buffer), RawConnection::END_OF_STREAM);
        // At the end of the stream even a read into an empty buffer reports END_OF_STREAM rather
        // than 0.
        const std::span<std::uint8_t> none;
        EXPECT_EQ(co_await b.read(none), RawConnection::END_OF_STREAM);
        // The other direction still works.
        co_await writeText(b, "back");
        co_await b.shutdownOutput();
        EXPECT_EQ(toText(co_await readToEnd(a)), "back");
    });
}

TEST_P(RawConnectionContract, EmptyReadWaitsForBytesAndThenReturnsZero) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // An empty read waits until bytes arrive, then returns 0 without taking them, so the "x"
        // can still be read afterwards.
        const std::span<std::uint8_t> none;
        auto empty = core::async::spawn(executor, b.read(none));
        co_await yield();
        EXPECT_FALSE(empty.done());
        co_await writeText(a, "x");
        co_await empty.wait();
        EXPECT_FALSE(empty.failure());
        EXPECT_EQ(empty.result(), 0);
        // With a byte already waiting, a second empty read returns 0 at once.
        EXPECT_EQ(co_await b.read(none), 0);
        EXPECT_EQ(toText(co_await readExactly(b, 1)), "x");
    });
}

TEST_P(RawConnectionContract, CloseFailsWaitingReadAndEveryLaterUse) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::uint8_t> buffer(16);
        auto reading = core::async::spawn(executor, a.read(buffer));
        co_await yield();
        a.close();
        // Closing twice must be harmless.
        a.close();
        co_await reading.wait();
        EXPECT_TRUE(isConnectionLost(reading.failure()));
        EXPECT_TRUE(isConnectionLost(co_await failureOf(a.read(buffer))));
        const std::vector<std::uint8_t> one{1};
        EXPECT_TRUE(isConnectionLost(co_await failureOf(a.write(one))));
        const std::span<const std::uint8_t> nothing;
        // A write of zero bytes does not fail even on a closed connection.
        EXPECT_EQ(co_await failureOf(a.write(nothing)), nullptr);
        // The peer sees the end of the stream or a broken connection, never a hang.
        const auto end = co_await failureOf(readToEnd(b));
        EXPECT_TRUE(end == nullptr || isConnectionLost(end));
    });
}

TEST_P(RawConnectionContract, CloseFailsAReadAndAStalledWriteThatWait) {
    run([](RawConnection& a, RawConnection&) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::uint8_t> buffer(16);
        // Far more than any socket or pipe buffer holds, so the write waits for a reader that never comes.
        const std::vector<std::uint8_t> big(16 << 20, 's');
        auto reading = core::async::spawn(executor, a.read(buffer));
        auto writing = core::async::spawn(executor, a.write(big));
        co_await yield();
        // require, not EXPECT, because the rest of the test means nothing unless both are really
        // waiting.
        require(!reading.done() && !writing.done(), "the read and the write wait");
        a.close();
        co_await reading.wait();
        co_await writing.wait();
        EXPECT_TRUE(isConnectionLost(reading.failure()));
        EXPECT_TRUE(isConnectionLost(writing.failure()));
        // shutdownOutput after close fails like every other use.
        EXPECT_TRUE(isConnectionLost(co_await failureOf(a.shutdownOutput())));
    });
}

TEST_P(RawConnectionContract, WaitingReadSeesTheEndWhenThePeerShutsDownAndKeepsSeeingItAfterClose) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::uint8_t> buffer(16);
        auto reading = core::async::spawn(executor, b.read(buffer));
        co_await yield();
        co_await a.shutdownOutput();
        co_await reading.wait();
        EXPECT_FALSE(reading.failure());
        EXPECT_EQ(reading.result(), RawConnection::END_OF_STREAM);
        // An ended stream stays ended: closing afterwards does not turn the end into a failure.
        b.close();
        // The read after close still answers END_OF_STREAM.
        EXPECT_EQ(co_await b.read(buffer), RawConnection::END_OF_STREAM);
    });
}

TEST_P(RawConnectionContract, PeerResetFailsTheWaitingReadAndWriteAndEveryLaterUse) {
    runWithResettablePeer([](RawConnection& b, std::function<void()> resetPeer) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::uint8_t> buffer(16);
        const std::vector<std::uint8_t> big(16 << 20, 'r');
        auto reading = core::async::spawn(executor, b.read(buffer));
        auto writing = core::async::spawn(executor, b.write(big));
        co_await yield();
        // The reset must meet a read and a write that are both still waiting.
        require(!reading.done() && !writing.done(), "the read and the write wait");
        resetPeer();
        co_await reading.wait();
        co_await writing.wait();
        EXPECT_TRUE(isConnectionLost(reading.failure()));
        EXPECT_TRUE(isConnectionLost(writing.failure()));
        // A later read reports the same message as the read that was waiting during the reset.
        EXPECT_EQ(lostMessage(co_await failureOf(b.read(buffer))), lostMessage(reading.failure()));
        const std::vector<std::uint8_t> one{1};
        EXPECT_TRUE(isConnectionLost(co_await failureOf(b.write(one))));
    });
}

TEST_P(RawConnectionContract, PeerCloseEndsTheStreamAfterItsBytes) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        co_await writeText(a, "last words");
        // Closing right after writing must still deliver all the bytes, then the end.
        a.close();
        EXPECT_EQ(toText(co_await readToEnd(b)), "last words");
    });
}

TEST_P(RawConnectionContract, CancelledReadLeavesItsBytesForTheNextRead) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::uint8_t> first(16);
        // The read is cancelled while no data is there; bytes written afterwards must all reach
        // the next read.
        auto waiting = core::async::spawn(executor, b.read(first));
        co_await yield();
        waiting.cancel();
        co_await waiting.wait();
        EXPECT_TRUE(isCancellation(waiting.failure()));
        co_await writeText(a, "kept");
        EXPECT_EQ(toText(co_await readExactly(b, 4)), "kept");
    });
}

TEST_P(RawConnectionContract, WaitingReadsAreServedInTheOrderTheyBegan) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::uint8_t> first(1);
        std::vector<std::uint8_t> second(1);
        auto one = core::async::spawn(executor, b.read(first));
        co_await yield();
        // The second read starts only after the first is waiting, so the order they began in is
        // fixed.
        auto two = core::async::spawn(executor, b.read(second));
        co_await yield();
        co_await writeText(a, "1");
        co_await one.wait();
        // The yield gives the second read a chance to complete wrongly before the check that it
        // still waits.
        co_await yield();
        EXPECT_FALSE(two.done());
        co_await writeText(a, "2");
        co_await two.wait();
        EXPECT_EQ(first[0], '1');
        EXPECT_EQ(second[0], '2');
    });
}

TEST_P(RawConnectionContract, OverlappingWritesStallAndNeverInterleave) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // Far more than any socket or pipe buffer holds, so both writers wait for the reader.
        const std::vector<std::uint8_t> xs(8 << 20, 'x');
        // The second write is 1 MiB, the first 8 MiB.
        const std::vector<std::uint8_t> ys(1 << 20, 'y');
        auto first = core::async::spawn(executor, a.write(xs));
        auto second = core::async::spawn(executor, a.write(ys));
        co_await yield();
        EXPECT_FALSE(first.done());
        EXPECT_FALSE(second.done());
        const auto got = co_await readExactly(b, xs.size() + ys.size());
        co_await first.wait();
        co_await second.wait();
        EXPECT_FALSE(first.failure());
        EXPECT_FALSE(second.failure());
        // The first 'y' must sit at index xs.size(), 8388608, and all 1048576 'y's must arrive, so
        // the whole first write came before any of the second.
        const auto firstY = std::find(got.begin(), got.end(), 'y') - got.begin();
        EXPECT_EQ(static_cast<std::size_t>(firstY), xs.size());
        EXPECT_EQ(std::count(got.begin(), got.end(), 'y'), static_cast<std::ptrdiff_t>(ys.size()));
    });
}

TEST_P(RawConnectionContract, ReadAndWriteRunAtTheSameTime) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::uint8_t> buffer(16);
        // A read on `a` waits while `a` also writes, so neither direction may block the other.
        auto reading = core::async::spawn(executor, a.read(buffer));
        co_await yield();
        co_await writeText(a, "while reading");
        // 13 is the length of "while reading".
        EXPECT_EQ(toText(co_await readExactly(b, 13)), "while reading");
        co_await writeText(b, "!");
        co_await reading.wait();
        // The waiting read gets exactly the one byte of "!".
        EXPECT_EQ(reading.result(), 1);
    });
}

TEST_P(RawConnectionContract, CancelledStalledWriteClosesTheConnection) {
    run([](RawConnection& a, RawConnection&) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        const std::vector<std::uint8_t> big(8 << 20, 'z');
        // 8 MiB makes the write stall; the test then cancels it mid-write.
        auto writing = core::async::spawn(executor, a.write(big));
        co_await yield();
        require(!writing.done(), "the write stalls");
        writing.cancel();
        co_await writing.wait();
        EXPECT_TRUE(isCancellation(writing.failure()));
        const std::vector<std::uint8_t> one{1};
        // After the cancelled write, a later write fails as a lost connection.
        EXPECT_TRUE(isConnectionLost(co_await failureOf(a.write(one))));
    });
}

TEST_P(RawConnectionContract, ManyChunksArriveIntactInBothDirections) {
    run([](RawConnection& a, RawConnection& b) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // 3 << 20 is 3 MiB, and iota on uint8_t wraps, so the bytes cycle 0 to 255.
        std::vector<std::uint8_t> forward(3 << 20);
        std::iota(forward.begin(), forward.end(), std::uint8_t{0});
        std::vector<std::uint8_t> backward(forward.rbegin(), forward.rend());
        // Both ends write and shut down in spawned coroutines, so each writer runs while the test
        // reads the other end, b first and then a.
        auto there = core::async::spawn(executor, writeThenShutdown(a, forward));
        auto back = core::async::spawn(executor, writeThenShutdown(b, backward));
        const auto atB = co_await readToEnd(b);
        const auto atA = co_await readToEnd(a);
        co_await there.wait();
        co_await back.wait();
        EXPECT_TRUE(atB == forward);
        EXPECT_TRUE(atA == backward);
    });
}

// The lambda turns each parameter into a test name suffix, such as
// Implementations/RawConnectionContract.PeerCloseEndsTheStreamAfterItsBytes/Tcp6.
INSTANTIATE_TEST_SUITE_P(Implementations, RawConnectionContract, ::testing::Values(Kind::Pipe, Kind::Tcp4, Kind::Tcp6),
                         [](const auto& info) -> std::string {
                             switch (info.param) {
                                 case Kind::Pipe:
                                     return "Pipe";
                                 case Kind::Tcp4:
                                     return "Tcp4";
                                 case Kind::Tcp6:
                                     return "Tcp6";
                             }
                             // Reached only for a value outside the three enumerators, so the
                             // lambda returns on every path.
                             return "unknown";
                         });

}  // namespace
}  // namespace twn::core::net
