// Opening connections and listening: failures answer none, the time limit and a cancel close the
// socket, and the accept queue delivers in order, closes what it cannot hold and ends with none.

#include "Streams.hpp"
#include "core/async/ManualClock.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace twn::core::net {
namespace {

using namespace testing;
using test::require;
using test::yield;
using namespace std::chrono_literals;
using asio::ip::tcp;

// Sockets of this machine in the SYN-SENT state towards loopback `host` and `port`, from the kernel's tables.
int connectingTo(const std::string& host, std::uint16_t port) {
    // The family of `host` picks both the fixed remote address text to match and the kernel table
    // to read, /proc/net/tcp or /proc/net/tcp6.
    const bool v4 = asio::ip::make_address(host).is_v4();
    const std::string address = v4 ? "0100007F" : "00000000000000000000000001000000";
    std::ifstream in(v4 ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    // The table's first line is a column header and is discarded.
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // Only the first four whitespace-separated fields are read: slot, local address:port,
        // remote address:port and state.
        fields >> slot >> local >> remote >> state;
        // The remote field is split at its last colon into address text and port; a field without
        // a colon, or with another address, is skipped.
        const auto colon = remote.rfind(':');
        if (colon == std::string::npos || remote.substr(0, colon) != address) continue;
        // The port is hexadecimal, so a remote field ending ":1F90" matches port 8080; a row
        // counts only when its state field is also "02".
        if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && state == "02") ++count;
    }
    return count;
}

// Counts entries of /proc/self/fd, one per open descriptor; it is only compared with another call
// of itself, so whatever the listing opens counts the same both times.
int openDescriptors() {
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// A loopback listening socket whose accept queue is full, so further connection requests go unanswered.
struct SilentServer {
    explicit SilentServer(asio::io_context& context, std::string host)
        : host(std::move(host)), acceptor(context), filler(context) {
        const tcp::endpoint endpoint(asio::ip::make_address(this->host), 0);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        // A backlog of 0 together with the filler connection, which is never accepted, fills the
        // accept queue as the struct's purpose needs.
        acceptor.listen(0);
        port = acceptor.local_endpoint().port();
        // The filler connects synchronously before the constructor returns, so the queue is full
        // before any test connects.
        filler.connect({endpoint.address(), port});
    }
    std::string host;
    tcp::acceptor acceptor;
    tcp::socket filler;
    std::uint16_t port = 0;
};

class NetworkSocketsTest : public ::testing::Test {
protected:
    test::TestLoop loop_;
};

TEST_F(NetworkSocketsTest, ConnectToAClosedPortAnswersNoneWithoutWaitingForTheLimit) {
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        // Bound but not listening: the port is certainly closed and stays ours during the test.
        tcp::socket holder(loop_.context, tcp::endpoint(asio::ip::make_address(host), 0));
        // The port comes from the bound, non-listening socket, which keeps it reserved until
        // `holder` goes out of scope after the pass.
        const auto port = holder.local_endpoint().port();
        loop_.runInRealTime([this, host, port]() -> asio::awaitable<void> {
            // The full CONNECT_TIMEOUT is passed, so a nullptr here must come from the refusal,
            // not from waiting out the limit.
            EXPECT_EQ(co_await NetworkSockets::connect(host, port, loop_.clock, NetworkSockets::CONNECT_TIMEOUT),
                      nullptr);
        }());
        // No pending waits on the clock means the refused connect also removed its timer.
        EXPECT_EQ(loop_.clock.pendingWaits(), 0U);
    }
}

TEST_F(NetworkSocketsTest, ConnectThatIsNeverAnsweredGivesUpAtTheLimitAndClosesTheSocket) {
    SilentServer server(loop_.context, "127.0.0.1");
    auto connecting =
        core::async::spawn(loop_.executor(), NetworkSockets::connect("127.0.0.1", server.port, loop_.clock, 10s));
    // Running ready work without moving time lets the connect send its request and start waiting,
    // leaving one socket towards the server in the table.
    loop_.clock.runUntilIdle();
    EXPECT_EQ(connectingTo(server.host, server.port), 1);
    // 9999 ms is 1 ms short of the 10 s limit, so the connect must still wait; the next advance of
    // 1 ms reaches the limit exactly.
    loop_.clock.advance(9999ms);
    EXPECT_FALSE(connecting.done());
    loop_.clock.advance(1ms);
    ASSERT_TRUE(connecting.done());
    // Reaching the limit is not an error: the connect ends normally, with nullptr as its result.
    EXPECT_FALSE(connecting.failure());
    EXPECT_EQ(connecting.result(), nullptr);
    // The half-open socket is gone from the kernel table, so giving up closed it.
    EXPECT_EQ(connectingTo(server.host, server.port), 0);
}

TEST_F(NetworkSocketsTest, CancellingAWaitingConnectClosesTheSocketAndPropagates) {
    SilentServer server(loop_.context, "::1");
    auto connecting =
        core::async::spawn(loop_.executor(), NetworkSockets::connect("::1", server.port, loop_.clock, 10s));
    loop_.clock.runUntilIdle();
    EXPECT_EQ(connectingTo(server.host, server.port), 1);
    // Cancelling while the request is unanswered must end the connect with the cancellation
    // itself, close its socket and drop its timer.
    connecting.cancel();
    loop_.clock.runUntilIdle();
    ASSERT_TRUE(connecting.done());
    EXPECT_TRUE(isCancellation(connecting.failure()));
    EXPECT_EQ(connectingTo(server.host, server.port), 0);
    EXPECT_EQ(loop_.clock.pendingWaits(), 0U);
}

TEST_F(NetworkSocketsTest, ConnectResolvesHostNames) {
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        auto listener = co_await NetworkSockets::listen(0);
        EXPECT_NE(listener->port(), 0);
        // "localhost" goes through name resolution, and either loopback family may answer, hence
        // the two accepted texts below.
        auto client = co_await NetworkSockets::connect("localhost", listener->port(), loop_.clock, 10s);
        require(client != nullptr, "connected");
        const auto address = client->remoteAddress();
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
        listener->close();
    }());
}

class AcceptQueueTest : public NetworkSocketsTest {
protected:
    // Clients are dropped before the listener is closed and released, and the loop idles last.
    ~AcceptQueueTest() override {
        clients_.clear();
        if (listener_) listener_->close();
        listener_.reset();
        loop_.idle();
    }

    // Connects `count` clients, each sending its number as one byte.
    asio::awaitable<void> connectClients(int count) {
        listener_ = co_await NetworkSockets::listen(0);
        for (int i = 0; i < count; ++i) {
            // These connects use the fixture's own steady clock, separate from loop_.clock.
            auto client = co_await NetworkSockets::connect("127.0.0.1", listener_->port(), steady_, 10s);
            // Throwing fails the coroutine and so the test, as require would.
            if (!client) throw std::runtime_error("no connection");
            // Each client sends one byte holding its index, so the order of delivery can be
            // checked on the accepted side.
            const std::vector<std::uint8_t> number{static_cast<std::uint8_t>(i)};
            co_await client->write(number);
            // Clients are stored in connect order, so clients_.back() is the last one, the one
            // past the queue's capacity.
            clients_.push_back(client);
        }
    }

    async::SteadyClock steady_;
    std::shared_ptr<NetworkListener> listener_;
    std::vector<std::shared_ptr<NetworkConnection>> clients_;
};

TEST_F(AcceptQueueTest, HoldsSixtyFourConnectionsInOrderAndClosesTheNext) {
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        const int capacity = static_cast<int>(NetworkSockets::ACCEPT_QUEUE_CAPACITY);
        // One client more than the capacity: the listener must close exactly the one it cannot
        // queue.
        co_await connectClients(capacity + 1);
        // The listener closes the one it cannot queue: that client sees its stream end.
        const auto end = co_await failureOf(readToEnd(*clients_.back()));
        // A clean end and a lost connection both count; the requirement is only that the read
        // ends.
        EXPECT_TRUE(end == nullptr || isConnectionLost(end));
        // The queued connections must come out of next() in connect order, so the i-th one carries
        // byte i.
        for (int i = 0; i < capacity; ++i) {
            auto inbound = co_await listener_->next();
            require(inbound.has_value(), "delivered");
            EXPECT_EQ(inbound->remoteAddress(), "127.0.0.1");
            const auto number = co_await readExactly(*inbound->connection(), 1);
            EXPECT_EQ(number[0], i);
        }
    }());
}

TEST_F(AcceptQueueTest, CloseEndsEveryWaitingNextWithNone) {
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        listener_ = co_await NetworkSockets::listen(0);
        auto one = core::async::spawn(executor, listener_->next());
        auto two = core::async::spawn(executor, listener_->next());
        co_await yield();
        listener_->close();
        // A second close must be harmless.
        listener_->close();
        co_await one.wait();
        co_await two.wait();
        EXPECT_FALSE(one.result().has_value());
        EXPECT_FALSE(two.result().has_value());
        // After close, next() answers none at once instead of waiting.
        EXPECT_FALSE(co_await listener_->next());
    }());
}

TEST_F(AcceptQueueTest, CloseClosesConnectionsThatWereNeverTaken) {
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        co_await connectClients(3);
        // Twenty yield rounds give the listener time to accept and queue all three clients before
        // it is closed.
        co_await yield(20);
        listener_->close();
        EXPECT_FALSE(co_await listener_->next());
        // None of the three was taken, so the listener's close must have closed each, and every
        // client read must end.
        for (auto& client : clients_) {
            const auto end = co_await failureOf(readToEnd(*client));
            EXPECT_TRUE(end == nullptr || isConnectionLost(end));
        }
    }());
}

TEST_F(AcceptQueueTest, NoSocketOutlivesTheListenerAndItsConnections) {
    {
        // The loop's own descriptors come with its first socket; count from after that.
        tcp::socket first(loop_.context, tcp::v4());
    }
    // The baseline is counted after the first socket is gone, so descriptors the loop opens with
    // its first socket are part of it.
    const int before = openDescriptors();
    loop_.runInRealTime([this]() -> asio::awaitable<void> {
        co_await connectClients(3);
        auto taken = co_await listener_->next();
        require(taken.has_value(), "delivered");
        // One connection is taken and used while two stay queued, so both paths must release their
        // sockets.
        co_await writeText(*taken->connection(), "bye");
        listener_->close();
    }());
    // Clients and listener are dropped and the loop idles before counting, so closes still pending
    // on the loop have run.
    clients_.clear();
    listener_.reset();
    loop_.idle();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(AcceptQueueTest, CloseFromAnotherThreadEndsAWaitingNext) {
    loop_.runInRealTime([this]() -> asio::awaitable<void> { listener_ = co_await NetworkSockets::listen(0); }());
    auto waiting = core::async::spawn(loop_.executor(), listener_->next());
    std::atomic<bool> started{false};
    std::thread closer([&] {
        while (!started) std::this_thread::yield();
        listener_->close();
    });
    loop_.runInRealTime([&]() -> asio::awaitable<void> {
        co_await yield();
        started = true;
        co_await waiting.wait();
    }());
    closer.join();
    // The close from another thread ends the waiting next with no value, not with an exception.
    EXPECT_FALSE(waiting.failure());
    ASSERT_FALSE(waiting.failure());
    EXPECT_FALSE(waiting.result().has_value());
}

}  // namespace
}  // namespace twn::core::net
