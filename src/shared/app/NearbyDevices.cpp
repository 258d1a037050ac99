/*
 * Builds the device list the user sees from the registry's sighted devices and the trust store's
 * presentation of each. The whole list is recomputed and replaced whenever either source changes.
 */
#include "shared/app/NearbyDevices.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/async/CombineLatest.hpp"
#include "shared/app/EngineConstants.hpp"

namespace twn::shared::app {

NearbyDevices::NearbyDevices(const core::discovery::DeviceRegistry& registry, trust::TrustStore& trust)
    : registry_(registry), trust_(trust) {}

std::vector<NearbyDevice> NearbyDevices::compute() const {
    // Takes a snapshot of the current devices, so one computation sees a single consistent list.
    const auto sighted = registry_.devices().value();
    std::vector<NearbyDevice> nearby;
    nearby.reserve(sighted.size());
    for (const auto& device : sighted) {
        // The platform doubles as the fallback name; a device with no platform falls back to the
        // engine's constant name.
        const std::string fallback = device.platform.value_or(std::string(EngineConstants::FALLBACK_NAME));
        NearbyDevice entry{device.id, device.platform, trust_.present(device.id, device.advertisedName, fallback)};
        nearby.push_back(std::move(entry));
    }
    return nearby;
}

asio::awaitable<void> NearbyDevices::run() {
    // The trusted list only triggers the computation: `present` reads the store's own current state.
    auto changes = core::async::combineLatest(registry_.devices().stream(), trust_.devices().stream());
    for (;;) {
        auto change = co_await changes.next();
        // An empty change means the combined stream has ended, and the loop stops with it.
        if (!change) co_return;
        list_.set(compute());
    }
}

}  // namespace twn::shared::app
