// Opening connections and listening: failures answer none, the time limit and a cancel close the
// socket, and the accept queue delivers in order, closes what it cannot hold and ends with none.

#include "Drive.hpp"
#include "Streams.hpp"
#include "core/async/ManualClock.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace twn::core::net {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using asio::ip::tcp;

// Sockets of this machine in the SYN-SENT state towards loopback `host` and `port`, from the kernel's tables.
int connectingTo(const std::string& host, std::uint16_t port) {
    const bool v4 = asio::ip::make_address(host).is_v4();
    const std::string address = v4 ? "0100007F" : "00000000000000000000000001000000";
    std::ifstream in(v4 ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.rfind(':');
        if (colon == std::string::npos || remote.substr(0, colon) != address) continue;
        if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && state == "02") ++count;
    }
    return count;
}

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
        acceptor.listen(0);
        port = acceptor.local_endpoint().port();
        filler.connect({endpoint.address(), port});
    }
    std::string host;
    tcp::acceptor acceptor;
    tcp::socket filler;
    std::uint16_t port = 0;
};

class NetworkSocketsTest : public ::testing::Test {
protected:
    asio::io_context context_;
    async::ManualClock clock_{context_};
};

TEST_F(NetworkSocketsTest, ConnectToAClosedPortAnswersNoneWithoutWaitingForTheLimit) {
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        // Bound but not listening: the port is certainly closed and stays ours during the test.
        tcp::socket holder(context_, tcp::endpoint(asio::ip::make_address(host), 0));
        const auto port = holder.local_endpoint().port();
        drive(context_, [this, host, port]() -> asio::awaitable<void> {
            EXPECT_EQ(co_await NetworkSockets::connect(host, port, clock_, NetworkSockets::CONNECT_TIMEOUT), nullptr);
        });
        EXPECT_EQ(clock_.pendingWaits(), 0U);
    }
}

TEST_F(NetworkSocketsTest, ConnectThatIsNeverAnsweredGivesUpAtTheLimitAndClosesTheSocket) {
    SilentServer server(context_, "127.0.0.1");
    Spawned<std::shared_ptr<NetworkConnection>> connecting(
        context_.get_executor(), NetworkSockets::connect("127.0.0.1", server.port, clock_, 10s));
    clock_.runUntilIdle();
    EXPECT_EQ(connectingTo(server.host, server.port), 1);
    clock_.advance(9999ms);
    EXPECT_FALSE(connecting.done());
    clock_.advance(1ms);
    ASSERT_TRUE(connecting.done());
    EXPECT_FALSE(connecting.failure());
    EXPECT_EQ(connecting.value(), nullptr);
    EXPECT_EQ(connectingTo(server.host, server.port), 0);
}

TEST_F(NetworkSocketsTest, CancellingAWaitingConnectClosesTheSocketAndPropagates) {
    SilentServer server(context_, "::1");
    Spawned<std::shared_ptr<NetworkConnection>> connecting(context_.get_executor(),
                                                           NetworkSockets::connect("::1", server.port, clock_, 10s));
    clock_.runUntilIdle();
    EXPECT_EQ(connectingTo(server.host, server.port), 1);
    connecting.cancel();
    clock_.runUntilIdle();
    ASSERT_TRUE(connecting.done());
    EXPECT_TRUE(isCancellation(connecting.failure()));
    EXPECT_EQ(connectingTo(server.host, server.port), 0);
    EXPECT_EQ(clock_.pendingWaits(), 0U);
}

TEST_F(NetworkSocketsTest, ConnectResolvesHostNames) {
    drive(context_, [this]() -> asio::awaitable<void> {
        auto listener = co_await NetworkSockets::listen(0);
        EXPECT_NE(listener->port(), 0);
        auto client = co_await NetworkSockets::connect("localhost", listener->port(), clock_, 10s);
        require(client != nullptr, "connected");
        const auto address = client->remoteAddress();
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
        listener->close();
    });
}

class AcceptQueueTest : public NetworkSocketsTest {
protected:
    ~AcceptQueueTest() override {
        clients_.clear();
        if (listener_) listener_->close();
        listener_.reset();
        context_.restart();
        context_.poll();
    }

    // Connects `count` clients, each sending its number as one byte.
    asio::awaitable<void> connectClients(int count) {
        listener_ = co_await NetworkSockets::listen(0);
        for (int i = 0; i < count; ++i) {
            auto client = co_await NetworkSockets::connect("127.0.0.1", listener_->port(), steady_, 10s);
            if (!client) throw std::runtime_error("no connection");
            const std::vector<std::uint8_t> number{static_cast<std::uint8_t>(i)};
            co_await client->write(number);
            clients_.push_back(client);
        }
    }

    async::SteadyClock steady_;
    std::shared_ptr<NetworkListener> listener_;
    std::vector<std::shared_ptr<NetworkConnection>> clients_;
};

TEST_F(AcceptQueueTest, HoldsSixtyFourConnectionsInOrderAndClosesTheNext) {
    drive(context_, [this]() -> asio::awaitable<void> {
        const int capacity = static_cast<int>(NetworkSockets::ACCEPT_QUEUE_CAPACITY);
        co_await connectClients(capacity + 1);
        // The listener closes the one it cannot queue: that client sees its stream end.
        const auto end = co_await failureOf(readToEnd(*clients_.back()));
        EXPECT_TRUE(end == nullptr || isConnectionLost(end));
        for (int i = 0; i < capacity; ++i) {
            auto inbound = co_await listener_->next();
            require(inbound.has_value(), "delivered");
            EXPECT_EQ(inbound->remoteAddress(), "127.0.0.1");
            const auto number = co_await readExactly(*inbound->connection(), 1);
            EXPECT_EQ(number[0], i);
        }
    });
}

TEST_F(AcceptQueueTest, CloseEndsEveryWaitingNextWithNone) {
    drive(context_, [this]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        listener_ = co_await NetworkSockets::listen(0);
        Spawned<std::optional<session::InboundConnection>> one(executor, listener_->next());
        Spawned<std::optional<session::InboundConnection>> two(executor, listener_->next());
        co_await yield();
        listener_->close();
        listener_->close();
        co_await one.join();
        co_await two.join();
        EXPECT_FALSE(one.value()->has_value());
        EXPECT_FALSE(two.value()->has_value());
        EXPECT_FALSE(co_await listener_->next());
    });
}

TEST_F(AcceptQueueTest, CloseClosesConnectionsThatWereNeverTaken) {
    drive(context_, [this]() -> asio::awaitable<void> {
        co_await connectClients(3);
        co_await yield(20);
        listener_->close();
        EXPECT_FALSE(co_await listener_->next());
        for (auto& client : clients_) {
            const auto end = co_await failureOf(readToEnd(*client));
            EXPECT_TRUE(end == nullptr || isConnectionLost(end));
        }
    });
}

TEST_F(AcceptQueueTest, NoSocketOutlivesTheListenerAndItsConnections) {
    {
        // The loop's own descriptors come with its first socket; count from after that.
        tcp::socket first(context_, tcp::v4());
    }
    const int before = openDescriptors();
    drive(context_, [this]() -> asio::awaitable<void> {
        co_await connectClients(3);
        auto taken = co_await listener_->next();
        require(taken.has_value(), "delivered");
        co_await writeText(*taken->connection(), "bye");
        listener_->close();
    });
    clients_.clear();
    listener_.reset();
    context_.restart();
    context_.poll();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(AcceptQueueTest, CloseFromAnotherThreadEndsAWaitingNext) {
    drive(context_, [this]() -> asio::awaitable<void> { listener_ = co_await NetworkSockets::listen(0); });
    Spawned<std::optional<session::InboundConnection>> waiting(context_.get_executor(), listener_->next());
    std::atomic<bool> started{false};
    std::thread closer([&] {
        while (!started) std::this_thread::yield();
        listener_->close();
    });
    drive(context_, [&]() -> asio::awaitable<void> {
        co_await yield();
        started = true;
        co_await waiting.join();
    });
    closer.join();
    EXPECT_FALSE(waiting.failure());
    ASSERT_TRUE(waiting.value());
    EXPECT_FALSE(waiting.value()->has_value());
}

}  // namespace
}  // namespace twn::core::net
