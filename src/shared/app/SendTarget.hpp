#pragma once
// Where a send goes: the device it must reach (none for a bare address), the name the user saw it
// under, and the connector through which the delivery finds and opens connections to it.

#include "core/protocol/DeviceId.hpp"
#include "core/sender/Connector.hpp"

#include <memory>
#include <optional>
#include <string>

namespace twn::shared::app {

struct SendTarget {
    /// When present, every handshake of the delivery must prove this device.
    std::optional<core::protocol::DeviceId> deviceId;
    /// As shown to the user when the send was asked for; cleaned again before it is shown.
    std::string name;
    std::shared_ptr<core::sender::Connector> connector;
};

}  // namespace twn::shared::app
