/*
 * Wraps another connector so that a send to a device missing from the registry's list first waits
 * for discovery to catch up, then asks the inner connector for its candidates. Authentication
 * notices and waits for new candidates pass straight to the inner connector.
 */
#include "shared/app/AdvertisedConnector.hpp"

#include <algorithm>
#include <utility>

#include "core/async/WithTimeout.hpp"
#include "shared/app/EngineConstants.hpp"

namespace twn::shared::app {

using core::discovery::DiscoveredDevice;
using core::sender::CandidatePtr;

// discovers_ is read from inner_ once, here, and never asked again; this works because inner_ is
// initialised before it.
AdvertisedConnector::AdvertisedConnector(std::shared_ptr<core::sender::Connector> inner,
                                         const core::discovery::DeviceRegistry& registry, core::protocol::DeviceId id,
                                         core::async::Clock& clock)
    : inner_(std::move(inner)),
      registry_(registry),
      id_(std::move(id)),
      clock_(clock),
      discovers_(inner_->discovers()) {}

void AdvertisedConnector::authenticated(const CandidatePtr& candidate) {
    inner_->authenticated(candidate);
}

asio::awaitable<void> AdvertisedConnector::awaitNew(std::vector<CandidatePtr> known) {
    co_await inner_->awaitNew(std::move(known));
}

bool AdvertisedConnector::listed(const std::vector<DiscoveredDevice>& devices) const {
    return std::any_of(devices.begin(), devices.end(), [this](const DiscoveredDevice& d) { return d.id == id_; });
}

asio::awaitable<std::vector<CandidatePtr>> AdvertisedConnector::candidates() {
    // The current list is checked first, so a device that is already listed gets its candidates
    // with no delay at all.
    if (!listed(registry_.devices().value())) {
        const auto sighted = [this](const std::vector<DiscoveredDevice>& devices) { return listed(devices); };
        auto sighting = registry_.devices().waitUntil(sighted);
        (void)co_await core::async::withTimeout(clock_, EngineConstants::SIGHTING_WAIT, std::move(sighting));
        co_await clock_.sleepFor(EngineConstants::SETTLE_DELAY);
    }
    co_return co_await inner_->candidates();
}

}  // namespace twn::shared::app
