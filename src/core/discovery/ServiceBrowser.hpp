#pragma once
// Finding the instances of a DNS-SD service type on the local network.

#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/discovery/BrowseEvent.hpp"

namespace twn::core::discovery {

class ServiceBrowser {
public:
    /// Receives each event in order; it may wait, and events for other names queue up meanwhile.
    using Collector = std::function<asio::awaitable<void>(BrowseEvent)>;

    virtual ~ServiceBrowser() = default;
    /// Browses `serviceType` until cancelled, handing every event to `collect`. Never returns
    /// normally: it ends with a DiscoveryException when the browse cannot start, fails, or falls too
    /// far behind, and with the cancellation otherwise. Nothing of the browse is left running after.
    [[nodiscard]] virtual asio::awaitable<void> browse(std::string serviceType, Collector collect) = 0;
};

}  // namespace twn::core::discovery
