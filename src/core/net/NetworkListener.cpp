#include "core/net/NetworkListener.hpp"

#include "core/async/Cancellation.hpp"
#include "core/async/Signal.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkSockets.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace twn::core::net {

struct NetworkListener::State {
    explicit State(asio::ip::tcp::acceptor a) : acceptor(std::move(a)), executor(acceptor.get_executor()) {}

    asio::ip::tcp::acceptor acceptor;  // touched on the executor only
    const asio::any_io_executor executor;
    std::atomic<bool> closed{false};

    std::mutex mutex;
    std::deque<std::shared_ptr<NetworkConnection>> accepted;
    bool ended = false;
    // Completed when `accepted` gains a connection or ends; replaced by the next waiter after that.
    std::shared_ptr<async::Signal> changed;
};

namespace {

using State = NetworkListener::State;

// Ends the queue: waiting and later `next` calls answer none, and queued connections are closed.
void endQueue(State& state) {
    std::deque<std::shared_ptr<NetworkConnection>> undelivered;
    std::shared_ptr<async::Signal> changed;
    {
        std::lock_guard lock(state.mutex);
        state.ended = true;
        undelivered.swap(state.accepted);
        changed.swap(state.changed);
    }
    for (auto& connection : undelivered) connection->close();
    if (changed) changed->complete();
}

// Errors that concern one incoming connection only; the listener goes on after them. Linux hands a
// network error already pending on a new connection out through accept itself. (Asio's system errors
// compare unequal to std::errc values, so the codes are compared as numbers.)
bool concernsOneConnection(const asio::error_code& error) {
    static constexpr int ofOneConnection[] = {
        ECONNABORTED, ECONNRESET, EPROTO, EPERM,   ENETDOWN,   ENOPROTOOPT,
        EHOSTDOWN,    ENONET,     EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH,
    };
    if (error.category() != asio::system_category()) return false;
    return std::find(std::begin(ofOneConnection), std::end(ofOneConnection), error.value()) !=
           std::end(ofOneConnection);
}

}  // namespace

NetworkListener::NetworkListener(Key, asio::ip::tcp::acceptor acceptor)
    : state_(std::make_shared<State>(std::move(acceptor))), port_(0) {
    asio::error_code error;
    const auto local = state_->acceptor.local_endpoint(error);
    if (!error) port_ = local.port();
    asio::co_spawn(state_->executor, acceptLoop(state_), asio::detached);
}

NetworkListener::~NetworkListener() {
    close();
}

std::shared_ptr<NetworkConnection> NetworkListener::wrap(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer) {
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    return std::make_shared<NetworkConnection>(NetworkConnection::Key{}, std::move(socket), peer);
}

asio::awaitable<void> NetworkListener::acceptLoop(std::shared_ptr<State> state) {
    try {
        while (!state->closed) {
            asio::ip::tcp::endpoint peer;
            asio::error_code error;
            auto socket = co_await state->acceptor.async_accept(peer, asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                if (!state->closed && concernsOneConnection(error)) continue;
                break;
            }
            auto connection = wrap(std::move(socket), peer);
            std::shared_ptr<async::Signal> changed;
            bool queued = false;
            {
                std::lock_guard lock(state->mutex);
                if (!state->ended && state->accepted.size() < NetworkSockets::ACCEPT_QUEUE_CAPACITY) {
                    state->accepted.push_back(connection);
                    changed.swap(state->changed);
                    queued = true;
                }
            }
            if (!queued) connection->close();
            if (changed) changed->complete();
        }
    } catch (...) {
        // Nothing here may outlive the listener's end: whatever stopped the loop, the queue ends below.
    }
    endQueue(*state);
}

namespace {

asio::awaitable<std::optional<session::InboundConnection>> nextOn(std::shared_ptr<State> state) {
    for (;;) {
        std::shared_ptr<NetworkConnection> connection;
        std::shared_ptr<async::Signal> changed;
        {
            std::lock_guard lock(state->mutex);
            if (!state->accepted.empty()) {
                connection = std::move(state->accepted.front());
                state->accepted.pop_front();
            } else if (state->ended) {
                break;
            } else {
                if (!state->changed) state->changed = std::make_shared<async::Signal>();
                changed = state->changed;
            }
        }
        if (connection) {
            auto address = connection->remoteAddress();
            co_return session::InboundConnection(std::move(connection), std::move(address));
        }
        co_await changed->wait();
    }
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<session::InboundConnection>> NetworkListener::next() {
    return nextOn(state_);
}

void NetworkListener::close() noexcept {
    if (state_->closed.exchange(true)) return;
    endQueue(*state_);
    asio::post(state_->executor, [state = state_] {
        asio::error_code ignored;
        state->acceptor.close(ignored);
    });
}

}  // namespace twn::core::net
