#pragma once
// Whether the local network is usable at all, as the sender asks it before and between attempts.

#include <asio/awaitable.hpp>

namespace twn::core::sender {

class NetworkMonitor {
public:
    NetworkMonitor() = default;
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;
    virtual ~NetworkMonitor() = default;

    /// Returns once a local network is usable; at once when one already is.
    [[nodiscard]] virtual asio::awaitable<void> awaitAvailable() = 0;

    /// Returns at the first report after the call began that shows a usable network (the state at the
    /// moment of asking does not count; a network going away does not end the wait, one coming back
    /// or changing does). Cuts a retry wait short.
    [[nodiscard]] virtual asio::awaitable<void> awaitChange() = 0;
};

}  // namespace twn::core::sender
