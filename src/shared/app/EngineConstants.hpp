#pragma once
// The engine's fixed timings and names, shared by the facade and the pieces it builds before it
// exists (the advertised connector, the browse loop, the nearby list).

#include <chrono>
#include <string_view>

namespace twn::shared::app {

struct EngineConstants {
    /// Pause before browsing again after a browse ended by itself or failed.
    static constexpr std::chrono::seconds BROWSE_RETRY{5};
    /// Period of the sweep that expires stale incoming transfers.
    static constexpr std::chrono::minutes EXPIRY_INTERVAL{5};
    /// Longest wait for a device to be sighted before a send tries its known addresses.
    static constexpr std::chrono::seconds SIGHTING_WAIT{3};
    /// Pause after that wait, so that the sighting's addresses are resolved.
    static constexpr std::chrono::milliseconds SETTLE_DELAY{300};
    /// Shown for a nearby device that announces neither a name nor a platform.
    static constexpr std::string_view FALLBACK_NAME = "Device";
};

}  // namespace twn::shared::app
