#pragma once
// One device sighted on the network, as the device list shows it: who it is, the platform it
// announced, and how to present it given what the trust store knows.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/protocol/DeviceId.hpp"
#include "shared/trust/DevicePresentation.hpp"

namespace twn::shared::app {

struct NearbyDevice {
    core::protocol::DeviceId id;
    /// The platform word the device advertised, when it is one we know.
    std::optional<std::string> platform;
    trust::DevicePresentation shown;

    friend bool operator==(const NearbyDevice&, const NearbyDevice&) = default;
};

/// "NearbyDevice(id=<32 hex>, platform=<word or null>, shown=DevicePresentation(...))".
[[nodiscard]] std::string toString(const NearbyDevice& device);

}  // namespace twn::shared::app

template <>
struct std::hash<twn::shared::app::NearbyDevice> {
    std::size_t operator()(const twn::shared::app::NearbyDevice& device) const noexcept;
};
