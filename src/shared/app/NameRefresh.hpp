#pragma once
// Keeps the names of known devices current: when a known device is sighted under an advertised name
// that differs from the one the trust store holds, the device itself is asked over an authenticated
// connection, and the name from its own Hello is stored. The advertised name is only the trigger.
// Devices with a nickname, blocked devices and unknown devices are left alone.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/discovery/DiscoveredDevice.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/Hello.hpp"
#include "shared/trust/TrustStore.hpp"

namespace twn::shared::app {

class NameRefresh {
public:
    /// The device's Hello over a connection that proved it, or none when no connection did.
    using AskName =
        std::function<asio::awaitable<std::optional<core::protocol::message::Hello>>(core::protocol::DeviceId)>;

    /// The least time between two planned questions to the same device.
    static constexpr std::chrono::minutes ASK_INTERVAL{1};

    /// `devices` (the registry's list), the trust store and the clock must outlive this.
    NameRefresh(const core::async::Observable<std::vector<core::discovery::DiscoveredDevice>>& devices,
                trust::TrustStore& trust, AskName askName, core::async::Clock& clock);
    NameRefresh(const NameRefresh&) = delete;
    NameRefresh& operator=(const NameRefresh&) = delete;

    /// Watches the sightings and asks where a name calls for it; never returns by itself. Every
    /// question is a child of this run and ends with it. What was asked, and when, is remembered
    /// across runs.
    [[nodiscard]] asio::awaitable<void> run();

    /// Asks the device for its name and stores the answer as its given name.
    [[nodiscard]] asio::awaitable<void> refresh(core::protocol::DeviceId id);

    /// The name a sighting of `device` calls for, or none when it calls for no question.
    [[nodiscard]] std::optional<std::string> nameToRefresh(const core::discovery::DiscoveredDevice& device) const;

    /// How many questions have ended, in whatever way.
    [[nodiscard]] const core::async::Observable<int>& finished() const { return finished_; }

private:
    // Goes through the current sightings once, planning the questions they call for.
    void examine(core::async::TaskScope& group);
    // One planned question: waits, then asks when the sighting still calls for it.
    asio::awaitable<void> ask(core::protocol::DeviceId id, core::async::Duration wait);
    // `ask`, counted in `finished` however it ends.
    asio::awaitable<void> counted(core::protocol::DeviceId id, core::async::Duration wait);

    const core::async::Observable<std::vector<core::discovery::DiscoveredDevice>>& devices_;
    trust::TrustStore& trust_;
    AskName askName_;
    core::async::Clock& clock_;

    // Touched only by the examining loop.
    std::set<std::pair<core::protocol::DeviceId, std::string>> handled_;
    std::unordered_map<core::protocol::DeviceId, core::async::TimeMark> planned_;
    std::unordered_map<core::protocol::DeviceId, core::async::TaskHandle<void>> jobs_;

    core::async::Observable<int> finished_{0};
};

}  // namespace twn::shared::app
