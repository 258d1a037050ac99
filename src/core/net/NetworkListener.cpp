#include "core/net/NetworkListener.hpp"

// g++ 12 at -O1 (the ThreadSanitizer build) takes the queue's empty optional handed to a closing
// pop for uninitialised; a false positive of that compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "core/async/BoundedQueue.hpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include "core/async/Cancellation.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkSockets.hpp"

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <utility>

namespace twn::core::net {

namespace {

using Accepted = std::shared_ptr<NetworkConnection>;

// Errors that concern one incoming connection only; the listener goes on after them. Linux hands a
// network error already pending on a new connection out through accept itself. (Asio's system errors
// compare unequal to std::errc values, so the codes are compared as numbers.)
bool concernsOneConnection(const asio::error_code& error) {
    static constexpr int ofOneConnection[] = {
        ECONNABORTED, ECONNRESET, EPROTO,       EPERM,      ENETDOWN,    ENOPROTOOPT,
        EHOSTDOWN,    ENONET,     EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH,
    };
    if (error.category() != asio::system_category()) return false;
    return std::find(std::begin(ofOneConnection), std::end(ofOneConnection), error.value()) !=
           std::end(ofOneConnection);
}

}  // namespace

struct NetworkListener::Core : std::enable_shared_from_this<Core> {
    explicit Core(asio::ip::tcp::acceptor a)
        : acceptor(std::move(a)),
          queue(NetworkSockets::ACCEPT_QUEUE_CAPACITY, [](Accepted&& refused) { refused->close(); }) {}

    // Accepts until the listener closes or the socket fails, then ends the queue. The loop holds its
    // core, so it may outlive the listener.
    asio::awaitable<void> acceptLoop() {
        const auto self = shared_from_this();
        std::exception_ptr failure;
        try {
            for (;;) {
                asio::ip::tcp::endpoint peer;
                asio::error_code error;
                auto socket = co_await acceptor.async_accept(peer, asio::redirect_error(asio::use_awaitable, error));
                if (error) {
                    if (!queue.isClosed() && concernsOneConnection(error)) continue;
                    break;
                }
                asio::error_code ignored;
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                // Refused when the queue is full or closed: the disposer closes it.
                (void)queue.tryPush(
                    std::make_shared<NetworkConnection>(NetworkConnection::Key{}, std::move(socket), peer));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever stopped the loop, nothing it accepted outlives the listener's end.
        asio::error_code ignored;
        acceptor.close(ignored);
        queue.close();
        if (async::isCancellation(failure)) std::rethrow_exception(failure);
    }

    asio::ip::tcp::acceptor acceptor;  // touched by the accept loop only
    async::BoundedQueue<Accepted> queue;
};

NetworkListener::NetworkListener(Key, asio::ip::tcp::acceptor acceptor)
    : core_(std::make_shared<Core>(std::move(acceptor))) {
    asio::error_code error;
    const auto local = core_->acceptor.local_endpoint(error);
    if (!error) port_ = local.port();
    acceptLoop_ = async::spawn(core_->acceptor.get_executor(), core_->acceptLoop());
}

NetworkListener::~NetworkListener() {
    close();
}

asio::awaitable<std::optional<channel::InboundConnection>> NetworkListener::next() {
    // The queue's pop touches nothing once the listener is gone, and neither does the rest.
    auto connection = co_await core_->queue.pop();
    if (!connection) co_return std::nullopt;
    auto address = (*connection)->remoteAddress();
    co_return channel::InboundConnection(std::move(*connection), std::move(address));
}

void NetworkListener::close() noexcept {
    core_->queue.close();
    acceptLoop_.cancel();
}

asio::awaitable<void> NetworkListener::stop() {
    close();
    co_await async::uncancellable(acceptLoop_.wait());
}

}  // namespace twn::core::net
