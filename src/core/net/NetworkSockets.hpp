#pragma once
// Where TCP connections begin: outgoing connections within a time limit, and listening sockets
// that accept into a bounded queue. Every connection it makes has no-delay set.

#include "core/async/Clock.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace twn::core::net {

class NetworkSockets {
public:
    /// The time limit every caller passes to `connect`.
    static constexpr async::Duration CONNECT_TIMEOUT = std::chrono::seconds(10);
    /// The most accepted connections that wait in a listener's queue for `next`.
    static constexpr std::size_t ACCEPT_QUEUE_CAPACITY = 64;

    NetworkSockets() = delete;

    /// Connects to `host` (a numeric IPv4 or IPv6 address, with an "%interface" scope where needed, or
    /// a host name) and `port`. Null when not connected: refused, unreachable, or not connected within
    /// `timeout` on `clock` (the limit closes the socket). Never throws for network reasons; a cancel
    /// of the caller closes the socket and propagates.
    [[nodiscard]] static asio::awaitable<std::shared_ptr<NetworkConnection>> connect(std::string host,
                                                                                     std::uint16_t port,
                                                                                     async::Clock& clock,
                                                                                     async::Duration timeout);

    /// Listens on `port` (0: any free port) of `localAddress`, or of every local address, IPv6 and
    /// IPv4 alike, without one. Null when no listening socket could be opened.
    [[nodiscard]] static asio::awaitable<std::shared_ptr<NetworkListener>> listen(
        std::uint16_t port, std::optional<asio::ip::address> localAddress = std::nullopt);
};

}  // namespace twn::core::net
