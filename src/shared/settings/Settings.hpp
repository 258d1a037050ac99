#pragma once
// The user's settings of this device, as the core and the user interface read them.

#include "core/protocol/DeviceId.hpp"

#include <optional>
#include <string>

namespace twn::shared::settings {

struct Settings {
    /// The name the user gave this device, already cleaned; none means the platform's default name.
    std::optional<std::string> deviceName;
    /// The user wants this device to accept incoming transfers.
    bool receiving = true;
    /// Only devices already known to the trust store may send.
    bool knownDevicesOnly = false;
    /// The device that notifications are to be mirrored to.
    std::optional<core::protocol::DeviceId> mirrorNotificationsTo;
    bool showReceivedOnHome = true;
    bool blackBackground = false;

    friend bool operator==(const Settings&, const Settings&) = default;
};

/// "Settings(deviceName=null, receiving=true, ...)"; an absent value prints as "null".
[[nodiscard]] std::string toString(const Settings& settings);

}  // namespace twn::shared::settings
