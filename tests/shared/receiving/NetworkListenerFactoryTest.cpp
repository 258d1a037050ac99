#include "shared/receiving/NetworkListenerFactory.hpp"

#include "core/async/SteadyClock.hpp"
#include "core/net/NetworkSockets.hpp"
#include "shared/receiving/ListenException.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace twn::shared::receiving {
namespace {

using core::net::NetworkSockets;

TEST(NetworkListenerFactoryTest, ListensOnAFreePortAndPassesConnectionsThrough) {
    test::TestLoop loop;
    NetworkListenerFactory factory;
    auto work = [&]() -> asio::awaitable<void> {
        std::shared_ptr<Listener> listener = co_await factory.listen();
        test::require(listener->port() > 0, "a port was chosen");
        auto client = co_await NetworkSockets::connect("127.0.0.1", static_cast<std::uint16_t>(listener->port()),
                                                       loop.clock, NetworkSockets::CONNECT_TIMEOUT);
        test::require(client != nullptr, "connected");
        auto accepted = co_await listener->next();
        test::require(accepted.has_value(), "accepted");
        test::require(accepted->remoteAddress() == "127.0.0.1", "the peer's address as dotted IPv4");
        accepted->connection()->close();
        client->close();
        listener->close();
        auto after = co_await listener->next();
        test::require(!after.has_value(), "nothing after close");
    };
    loop.run(work());
}

// Lowers the limit on descriptors so that no new one can be opened, for the life of the guard.
class DescriptorLimit {
public:
    DescriptorLimit() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // A new descriptor takes the lowest free number, and the limit bounds that number.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

TEST(NetworkListenerFactoryTest, NoSocketToBeHadIsCannotListen) {
    test::TestLoop loop;
    NetworkListenerFactory factory;
    // The loop's own descriptors come with the first socket; they are there in a running program.
    auto warmUp = [&]() -> asio::awaitable<void> { (co_await factory.listen())->close(); };
    loop.run(warmUp());
    loop.idle();
    std::string message;
    auto work = [&]() -> asio::awaitable<void> {
        try {
            const DescriptorLimit limit;
            static_cast<void>(co_await factory.listen());
        } catch (const ListenException& e) {
            message = e.what();
        }
    };
    loop.run(work());
    EXPECT_EQ(message, "cannot listen");
}

}  // namespace
}  // namespace twn::shared::receiving
