#include "shared/app/NameRefresh.hpp"

#include <algorithm>
#include <new>
#include <tuple>

#include "core/async/Cancellation.hpp"
#include "core/async/CombineLatest.hpp"
#include "core/protocol/text/DisplayText.hpp"

namespace twn::shared::app {

using core::async::Duration;
using core::async::TaskScope;
using core::discovery::DiscoveredDevice;
using core::protocol::DeviceId;
using core::protocol::text::DisplayText;

namespace {

std::string cleanName(std::string_view text) {
    return DisplayText::clean(text, trust::TrustStore::MAX_NAME_SCALARS, false);
}

}  // namespace

NameRefresh::NameRefresh(const core::async::Observable<std::vector<DiscoveredDevice>>& devices,
                         trust::TrustStore& trust, AskName askName, core::async::Clock& clock)
    : devices_(devices), trust_(trust), askName_(std::move(askName)), clock_(clock) {}

std::optional<std::string> NameRefresh::nameToRefresh(const DiscoveredDevice& device) const {
    const auto known = trust_.devices().value();
    const auto entry = std::find_if(known.begin(), known.end(),
                                    [&](const trust::TrustedDevice& trusted) { return trusted.id == device.id; });
    if (entry == known.end() || entry->blocked || entry->nickname) return std::nullopt;
    const std::string fallback = device.platform.value_or(entry->platform.value_or(std::string()));
    std::string name = cleanName(device.advertisedName);
    if (name.empty()) name = fallback;
    if (name == entry->givenName) return std::nullopt;
    return name;
}

asio::awaitable<void> NameRefresh::run() {
    // A finished question is one of the inputs, so the sightings are examined again after each: a
    // device whose advertised name changed while it was being asked gets its turn.
    auto body = [this](TaskScope& group) -> asio::awaitable<void> {
        auto changes = core::async::combineLatest(devices_.stream(), trust_.devices().stream(), finished_.stream());
        for (;;) {
            auto change = co_await changes.next();
            if (!change) co_return;
            examine(group);
        }
    };
    co_await TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
}

void NameRefresh::examine(TaskScope& group) {
    for (const DiscoveredDevice& device : devices_.value()) {
        const auto job = jobs_.find(device.id);
        if (job != jobs_.end() && !job->second.done()) continue;
        const auto name = nameToRefresh(device);
        if (!name) continue;
        if (!handled_.emplace(device.id, *name).second) continue;
        const auto now = clock_.now();
        Duration wait = Duration::zero();
        if (const auto mark = planned_.find(device.id); mark != planned_.end()) {
            wait = std::max(Duration::zero(), Duration(ASK_INTERVAL) - (now - mark->second));
        }
        planned_[device.id] = now + wait;
        jobs_[device.id] = group.launch(counted(device.id, wait));
    }
}

asio::awaitable<void> NameRefresh::counted(DeviceId id, Duration wait) {
    const auto count = [this] { finished_.update([](int ended) { return ended + 1; }); };
    try {
        co_await ask(std::move(id), wait);
    } catch (...) {
        count();
        throw;
    }
    count();
}

asio::awaitable<void> NameRefresh::ask(DeviceId id, Duration wait) {
    co_await clock_.sleepFor(wait);
    // The sighting as it is now: a device that left, got a nickname or was blocked meanwhile is not asked.
    const auto devices = devices_.value();
    const bool stillCalled = std::any_of(devices.begin(), devices.end(), [&](const DiscoveredDevice& device) {
        return device.id == id && nameToRefresh(device).has_value();
    });
    if (!stillCalled) co_return;
    co_await refresh(std::move(id));
}

asio::awaitable<void> NameRefresh::refresh(DeviceId id) {
    std::optional<core::protocol::message::Hello> hello;
    try {
        hello = co_await askName_(id);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A question that breaks is a device we could not reach: it must not stop browsing.
        core::async::rethrowIfCancellation();
    }
    if (!hello) co_return;
    std::string name = cleanName(hello->name);
    // The platform word comes from the peer too, so it is cleaned like the name before it is stored.
    if (name.empty()) name = cleanName(hello->platform);
    co_await trust_.seen(std::move(id), std::move(name));
}

}  // namespace twn::shared::app
