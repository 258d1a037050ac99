/*
 * Adapts the core network layer's listening sockets to the receiving loop's Listener interface.
 * `listen` opens a socket on port 0 and wraps it in a Listening. Each call on a Listening goes
 * straight to the wrapped NetworkListener, and destroying a Listening closes that listener.
 */
#include "shared/receiving/NetworkListenerFactory.hpp"

#include "core/net/NetworkSockets.hpp"
#include "shared/receiving/ListenException.hpp"

namespace twn::shared::receiving {

NetworkListenerFactory::Listening::Listening(std::shared_ptr<core::net::NetworkListener> listener)
    : listener_(std::move(listener)) {}

// Closing here as well means a Listening that is dropped without a call to `close` still stops
// listening.
NetworkListenerFactory::Listening::~Listening() {
    listener_->close();
}

std::int32_t NetworkListenerFactory::Listening::port() const {
    return listener_->port();
}

asio::awaitable<std::optional<core::channel::InboundConnection>> NetworkListenerFactory::Listening::next() {
    return listener_->next();
}

void NetworkListenerFactory::Listening::close() noexcept {
    listener_->close();
}

asio::awaitable<std::shared_ptr<Listener>> NetworkListenerFactory::listen() {
    // Port 0 asks the operating system for any free port; `port` then reads back which one was
    // chosen. A null listener means no socket could be opened.
    std::shared_ptr<core::net::NetworkListener> listener = co_await core::net::NetworkSockets::listen(0);
    if (!listener) throw ListenException();
    co_return std::make_shared<Listening>(std::move(listener));
}

}  // namespace twn::shared::receiving
