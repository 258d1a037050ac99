#pragma once
// Announcing this device over DNS-SD while it listens.

#include <asio/awaitable.hpp>

#include "core/discovery/Advertisement.hpp"

namespace twn::core::discovery {

class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;
    /// Keeps `advertisement` registered until cancelled; never returns normally. Ends with a
    /// DiscoveryException when the registration cannot start or is withdrawn by an error. The service
    /// is gone from the network once the call has ended.
    [[nodiscard]] virtual asio::awaitable<void> advertise(Advertisement advertisement) = 0;
};

}  // namespace twn::core::discovery
