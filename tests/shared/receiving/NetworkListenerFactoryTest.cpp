#include "shared/receiving/NetworkListenerFactory.hpp"

#include "core/async/SteadyClock.hpp"
#include "core/net/NetworkSockets.hpp"
#include "shared/receiving/ListenException.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/resource.h>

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

// Lowers the limit on open descriptors to what is open now, for the life of the guard.
class DescriptorLimit {
public:
    DescriptorLimit() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        std::size_t open = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
        rlimit lowered = saved_;
        lowered.rlim_cur = open - 1;  // the iterator's own descriptor is closed again by now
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
    std::string message;
    auto work = [&]() -> asio::awaitable<void> {
        // The loop's own descriptors come with the first socket; they are there in a running program.
        (co_await factory.listen())->close();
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
