#pragma once
// The connector of a send to a sighted device: when the device is not listed yet, it gives discovery
// a short moment to catch up before it hands out the addresses known by then, so a send started
// together with browsing does not give up on a device that is about to be seen.

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Clock.hpp"
#include "core/discovery/DeviceRegistry.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/sender/Connector.hpp"

namespace twn::shared::app {

class AdvertisedConnector final : public core::sender::Connector {
public:
    /// `inner` is the registry's connector for `id`; the registry and the clock must outlive this.
    AdvertisedConnector(std::shared_ptr<core::sender::Connector> inner, const core::discovery::DeviceRegistry& registry,
                        core::protocol::DeviceId id, core::async::Clock& clock);

    [[nodiscard]] bool discovers() const override { return discovers_; }
    void authenticated(const core::sender::CandidatePtr& candidate) override;
    [[nodiscard]] asio::awaitable<void> awaitNew(std::vector<core::sender::CandidatePtr> known) override;
    /// At once when the device is listed; otherwise after it is sighted (or the sighting wait ran
    /// out) and the settle delay has passed. Then the inner connector's candidates.
    [[nodiscard]] asio::awaitable<std::vector<core::sender::CandidatePtr>> candidates() override;

private:
    [[nodiscard]] bool listed(const std::vector<core::discovery::DiscoveredDevice>& devices) const;

    std::shared_ptr<core::sender::Connector> inner_;
    const core::discovery::DeviceRegistry& registry_;
    core::protocol::DeviceId id_;
    core::async::Clock& clock_;
    bool discovers_;
};

}  // namespace twn::shared::app
