/*
 * Opens the outgoing TCP connection to one discovered endpoint. A port outside 1 to 65535 gives
 * null at once, before any socket work. Any other port is narrowed to 16 bits and handed with the
 * address to NetworkSockets::connect, and its result is passed through unchanged.
 */
#include "shared/receiving/OpenConnection.hpp"

#include "core/net/NetworkSockets.hpp"

#include <cstdint>
#include <limits>

namespace twn::shared::receiving {

asio::awaitable<std::shared_ptr<core::channel::RawConnection>> openConnection(core::discovery::Endpoint endpoint,
                                                                              core::async::Clock& clock) {
    // Narrowing an out-of-range port would connect somewhere else: port 70000 is no port, not 4464.
    if (endpoint.port <= 0 || endpoint.port > std::numeric_limits<std::uint16_t>::max()) co_return nullptr;
    // The range check above makes this cast exact.
    const auto port = static_cast<std::uint16_t>(endpoint.port);
    // `endpoint` is taken by value, so its address can be moved into the call.
    auto connecting = core::net::NetworkSockets::connect(std::move(endpoint.address), port, clock,
                                                         core::net::NetworkSockets::CONNECT_TIMEOUT);
    co_return co_await std::move(connecting);
}

}  // namespace twn::shared::receiving
