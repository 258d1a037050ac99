#pragma once
// The list of nearby devices the user interface shows: every device the registry sees, in its
// order, presented as the trust store knows it. Recomputed whenever either of the two changes.

#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Observable.hpp"
#include "core/discovery/DeviceRegistry.hpp"
#include "shared/app/NearbyDevice.hpp"
#include "shared/trust/TrustStore.hpp"

namespace twn::shared::app {

class NearbyDevices {
public:
    /// Both must outlive this.
    NearbyDevices(const core::discovery::DeviceRegistry& registry, trust::TrustStore& trust);
    NearbyDevices(const NearbyDevices&) = delete;
    NearbyDevices& operator=(const NearbyDevices&) = delete;

    /// Empty until `run` first computes it; replaced as a whole at every change.
    [[nodiscard]] const core::async::Observable<std::vector<NearbyDevice>>& list() const { return list_; }

    /// Keeps `list` current; never returns by itself.
    [[nodiscard]] asio::awaitable<void> run();

    /// The list for the registry's devices as they are now.
    [[nodiscard]] std::vector<NearbyDevice> compute() const;

private:
    const core::discovery::DeviceRegistry& registry_;
    trust::TrustStore& trust_;
    core::async::Observable<std::vector<NearbyDevice>> list_;
};

}  // namespace twn::shared::app
