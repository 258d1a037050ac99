/*
 * Presents two device stores as one. Reads see both layers, while every save and removal goes only
 * to the writable layer. `load` reads the writable layer first and indexes it by id. It then reads
 * the base layer and merges the two. Both layers are held by reference.
 */
#include "shared/trust/LayeredTrustedDeviceStore.hpp"

#include "shared/storage/OrderedMap.hpp"

#include <utility>

namespace twn::shared::trust {

LayeredTrustedDeviceStore::LayeredTrustedDeviceStore(TrustedDeviceStore& base, TrustedDeviceStore& writable)
    : base_(base), writable_(writable) {}

asio::awaitable<void> LayeredTrustedDeviceStore::remove(core::protocol::DeviceId id) {
    co_await writable_.remove(std::move(id));
}

asio::awaitable<std::vector<TrustedDevice>> LayeredTrustedDeviceStore::load() {
    // One layer after the other, each under its own lock, never nested.
    const std::vector<TrustedDevice> own = co_await writable_.load();
    // The map holds pointers into `own`, which lives until the merge is returned, so each override
    // is copied only once, into `merged`.
    storage::OrderedMap<core::protocol::DeviceId, const TrustedDevice*> overrides;
    for (const auto& device : own) overrides.put(device.id, &device);
    const std::vector<TrustedDevice> base = co_await base_.load();

    std::vector<TrustedDevice> merged;
    merged.reserve(base.size() + own.size());
    storage::OrderedMap<core::protocol::DeviceId, bool> inBase;
    for (const auto& device : base) {
        inBase.put(device.id, true);
        // For example, base [A, B] and own [B', C] merge to [A, B', C].
        const auto* const* replacement = overrides.find(device.id);
        merged.push_back(replacement ? **replacement : device);
    }
    for (const auto& device : own) {
        if (!inBase.contains(device.id)) merged.push_back(device);
    }
    co_return merged;
}

asio::awaitable<void> LayeredTrustedDeviceStore::save(TrustedDevice device) {
    co_await writable_.save(std::move(device));
}

}  // namespace twn::shared::trust
