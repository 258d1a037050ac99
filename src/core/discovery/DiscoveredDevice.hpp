#pragma once
// One device as the registry publishes it: its id, the newest instance's name and platform, and the
// addresses to try, best first.

#include <optional>
#include <string>
#include <vector>

#include "core/discovery/Endpoint.hpp"
#include "core/protocol/DeviceId.hpp"

namespace twn::core::discovery {

struct DiscoveredDevice {
    protocol::DeviceId id;
    std::string advertisedName;
    std::optional<std::string> platform;
    std::vector<Endpoint> candidates;

    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

/// "DiscoveredDevice(id=..., advertisedName=..., platform=..., candidates=[...])".
[[nodiscard]] std::string toString(const DiscoveredDevice& device);

}  // namespace twn::core::discovery
