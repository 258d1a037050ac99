#include "core/net/NetworkSockets.hpp"

#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"

#include <asio/error.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace twn::core::net {

namespace {

using asio::ip::tcp;

// One outgoing attempt: the socket (and the resolver, for host names) that the time limit closes.
struct Attempt {
    explicit Attempt(const asio::any_io_executor& executor) : socket(executor), resolver(executor) {}
    tcp::socket socket;
    tcp::resolver resolver;
    bool timedOut = false;
};

// The time limit of a connect: closes the attempt's socket when it passes, which ends the pending
// connect; it never races the connect against a timer. The connect joins it before its frame (which
// holds the attempt) ends.
asio::awaitable<void> closeWhenDue(Attempt& attempt, async::Clock& clock, async::Duration timeout) {
    co_await clock.sleepFor(timeout);
    attempt.timedOut = true;
    attempt.resolver.cancel();
    asio::error_code ignored;
    attempt.socket.close(ignored);
}

asio::awaitable<bool> callerCancelled() {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The endpoints of `host`: the address itself when it is numeric, otherwise what the resolver
// answers (none on failure). A cancel of the caller propagates.
asio::awaitable<std::vector<tcp::endpoint>> endpointsOf(Attempt& attempt, const std::string& host, std::uint16_t port) {
    std::vector<tcp::endpoint> endpoints;
    asio::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (!error) {
        endpoints.emplace_back(address, port);
        co_return endpoints;
    }
    const auto results = co_await attempt.resolver.async_resolve(
        host, std::to_string(port), tcp::resolver::numeric_service, asio::redirect_error(asio::use_awaitable, error));
    if (co_await callerCancelled()) throw std::system_error(asio::error::operation_aborted);
    if (!error) {
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    co_return endpoints;
}

asio::awaitable<std::shared_ptr<NetworkConnection>> establish(NetworkConnection::Key key, Attempt& attempt,
                                                              std::string host, std::uint16_t port) {
    const auto endpoints = co_await endpointsOf(attempt, host, port);
    for (const auto& endpoint : endpoints) {
        // Once the limit has closed the socket, connecting again would reopen it.
        if (attempt.timedOut) break;
        asio::error_code error;
        attempt.socket.close(error);
        co_await attempt.socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
        if (co_await callerCancelled()) throw std::system_error(asio::error::operation_aborted);
        if (error || attempt.timedOut) continue;
        attempt.socket.set_option(tcp::no_delay(true), error);
        co_return std::make_shared<NetworkConnection>(key, std::move(attempt.socket), endpoint);
    }
    co_return nullptr;
}

// Ends the time limit before connect returns, and closes the socket unless a connection took it.
asio::awaitable<void> stopWatchdog(async::TaskScope& scope, Attempt& attempt) {
    co_await scope.cancelAndJoin();
    asio::error_code ignored;
    attempt.socket.close(ignored);
}

}  // namespace

asio::awaitable<std::shared_ptr<NetworkConnection>> NetworkSockets::connect(std::string host, std::uint16_t port,
                                                                            async::Clock& clock,
                                                                            async::Duration timeout) {
    const auto executor = co_await asio::this_coro::executor;
    Attempt attempt(executor);
    // Whole milliseconds, a fraction counting as a full one.
    const async::Duration limit = std::chrono::ceil<std::chrono::milliseconds>(timeout);
    async::TaskScope scope(executor, async::TaskScope::Kind::Supervisor);
    (void)scope.launch(closeWhenDue(attempt, clock, limit));
    auto work = establish(NetworkConnection::Key{}, attempt, std::move(host), port);
    auto cleanup = stopWatchdog(scope, attempt);
    co_return co_await async::withCleanup(std::move(work), std::move(cleanup));
}

namespace {

bool openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& local, bool dualStack) {
    asio::error_code error;
    acceptor.open(local.protocol(), error);
    // Dual-stack: IPv4 peers arrive as mapped addresses, which the connections report as dotted IPv4.
    if (!error && dualStack) acceptor.set_option(asio::ip::v6_only(false), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(local, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    return true;
}

}  // namespace

asio::awaitable<std::shared_ptr<NetworkListener>> NetworkSockets::listen(
    std::uint16_t port, std::optional<asio::ip::address> localAddress) {
    const auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    if (localAddress) {
        if (!openAcceptor(acceptor, tcp::endpoint(*localAddress, port), false)) co_return nullptr;
    } else if (!openAcceptor(acceptor, tcp::endpoint(tcp::v6(), port), true) &&
               !openAcceptor(acceptor, tcp::endpoint(tcp::v4(), port), false)) {
        // A host without IPv6 still gets an IPv4 listener.
        co_return nullptr;
    }
    co_return std::make_shared<NetworkListener>(NetworkListener::Key{}, std::move(acceptor));
}

}  // namespace twn::core::net
