#pragma once
// A listening TCP socket of the core executor: it accepts connections into a queue of
// NetworkSockets::ACCEPT_QUEUE_CAPACITY and hands them out through `next`. A connection that cannot
// be queued, or is still queued when the listener ends, is closed, never leaked.
//
// The listener keeps itself alive while an accept is in flight: its accept loop is a task of no
// scope that holds the socket and the queue it works on, not the listener, and ends soon after the
// listener closes. So an owner that only closes it (a listener behind a port that offers no awaited
// stop) may drop it at once; `stop` is for an owner that must know the socket is gone.

#include "core/async/TaskHandle.hpp"
#include "core/channel/ConnectionSource.hpp"

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace twn::core::net {

class NetworkConnection;

class NetworkListener final : public channel::ConnectionSource {
public:
    /// Only NetworkSockets makes listeners.
    class Key {
        Key() = default;
        friend class NetworkSockets;
    };
    /// Takes over `acceptor` (bound and listening) and starts accepting on its executor.
    NetworkListener(Key, asio::ip::tcp::acceptor acceptor);
    /// Closes the listener.
    ~NetworkListener() override;

    /// The local TCP port the listener is bound to.
    [[nodiscard]] std::uint16_t port() const { return port_; }

    /// The next accepted connection, waiting for one; none once the listener has failed or was closed.
    /// Any number of tasks may wait; each connection goes to one of them, and a wait that is cancelled
    /// takes none.
    [[nodiscard]] asio::awaitable<std::optional<channel::InboundConnection>> next() override;

    /// Stops listening, closes the connections still queued and ends every wait in `next` with none.
    /// Never blocks; any thread, any number of times.
    void close() noexcept;
    /// `close`, then waits until the accept loop has ended and the listening socket is closed.
    [[nodiscard]] asio::awaitable<void> stop();

    /// The listening socket and the queue, shared by the listener and its accept loop.
    struct Core;

private:
    std::shared_ptr<Core> core_;
    async::TaskHandle<void> acceptLoop_;
    std::uint16_t port_ = 0;
};

}  // namespace twn::core::net
