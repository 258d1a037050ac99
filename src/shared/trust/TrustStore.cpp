/*
 * Keeps the known devices as an immutable map behind a shared pointer. Each map is published
 * together with a list sorted by `lastSeen`. Every change takes `mutex_`, reads the published map,
 * builds the new device through a `Change` function, and `saveThenPublish` writes it to the store
 * before publishing a copied map that holds it. A change that leaves the device equal writes
 * nothing. Readers take a snapshot through `map()` without the lock, and `forget` runs its
 * callback only after releasing it.
 */
#include "shared/trust/TrustStore.hpp"

#include "core/protocol/text/DisplayText.hpp"
#include "shared/storage/SaveThenApply.hpp"

#include <algorithm>
#include <utility>

namespace twn::shared::trust {

using core::protocol::DeviceId;
using core::protocol::text::DisplayText;

TrustStore::TrustStore(TrustedDeviceStore& store, std::function<std::int64_t()> nowMillis, OnForgotten onForgotten)
    : store_(store), nowMillis_(std::move(nowMillis)), onForgotten_(std::move(onForgotten)) {}

// The list is a sorted copy of the map's values. For example, `lastSeen` values 5, 9, 5 become 9,
// 5, 5, with the two fives in map order. The map is set before the list, so an observer of
// `devices_` that calls `map()` sees the new map.
void TrustStore::publish(DeviceMap next) {
    std::vector<TrustedDevice> list = next.values();
    std::stable_sort(list.begin(), list.end(),
                     [](const TrustedDevice& a, const TrustedDevice& b) { return a.lastSeen > b.lastSeen; });
    map_.set(std::make_shared<const DeviceMap>(std::move(next)));
    devices_.set(std::move(list));
}

// Under the lock, so no change can interleave with it. It replaces whatever was published with the
// store's contents.
asio::awaitable<void> TrustStore::load() {
    auto guard = co_await mutex_.scopedLock();
    const std::vector<TrustedDevice> stored = co_await store_.load();
    DeviceMap next;
    for (const auto& device : stored) next.put(device.id, device);
    publish(std::move(next));
}

asio::awaitable<bool> TrustStore::update(DeviceId id, Change change) {
    auto guard = co_await mutex_.scopedLock();
    // Every writer holds `mutex_`, so this snapshot stays current until this call publishes.
    const auto current = map();
    const TrustedDevice* device = current->find(id);
    // Unknown ids return false and write nothing. Known ids return true, even when the change
    // alters nothing.
    if (device == nullptr) co_return false;
    TrustedDevice next = change(*device);
    // Uses the defaulted `operator==`, so a no-op change skips the save and the publish.
    if (next == *device) co_return true;
    co_await saveThenPublish(*current, std::move(id), std::move(next));
    co_return true;
}

asio::awaitable<bool> TrustStore::setVerifiedOnly(DeviceId id, bool enabled, bool TrustedDevice::*flag) {
    bool applied = false;
    // `applied` is captured by reference and set when `update` runs the change. Turning a
    // permission off always applies. Turning it on a verified but blocked device returns it
    // unchanged: `update` returns true, but the result is false.
    Change set = [&applied, enabled, flag](const TrustedDevice& device) {
        applied = !enabled || (device.verified && !device.blocked);
        if (!applied) return device;
        TrustedDevice next = device;
        next.*flag = enabled;
        return next;
    };
    const bool known = co_await update(std::move(id), std::move(set));
    // For an unknown id the change never runs, so `applied` stays false either way.
    co_return known&& applied;
}

asio::awaitable<void> TrustStore::upsert(DeviceId id, std::vector<std::uint8_t> publicKey, std::string name,
                                         Change change) {
    auto guard = co_await mutex_.scopedLock();
    // Read once, so a new device gets equal `firstSeen` and `lastSeen`.
    const std::int64_t now = nowMillis_();
    const auto current = map();
    const TrustedDevice* existing = current->find(id);
    // A new device gets its key as lower-case hex, its given name, no nickname, every flag false
    // and no platform.
    TrustedDevice base =
        existing != nullptr ? *existing : TrustedDevice{id,    core::protocol::toLowercaseHex(publicKey),
                                                        name,  std::nullopt,
                                                        now,   now,
                                                        false, false,
                                                        false, false,
                                                        false, std::nullopt};
    // Unlike `seen`, this refreshes the name and `lastSeen` of a blocked device too.
    base.givenName = std::move(name);
    base.lastSeen = now;
    // A null change is `remember`: only the name and `lastSeen` refresh.
    TrustedDevice next = change ? change(base) : base;
    // A new device is always saved, even when the change leaves it as built.
    if (existing != nullptr && next == *existing) co_return;
    co_await saveThenPublish(*current, std::move(id), std::move(next));
}

// `current` is a by-value copy of the published map, and that copy is what gets modified. `apply`
// captures locals by reference, which stays valid because `saveThenApply` is awaited inside this
// frame.
asio::awaitable<void> TrustStore::saveThenPublish(DeviceMap current, DeviceId id, TrustedDevice next) {
    auto save = store_.save(next);
    std::function<void()> apply = [this, &current, &id, &next] {
        current.put(std::move(id), std::move(next));
        publish(std::move(current));
    };
    co_await storage::saveThenApply(std::move(save), std::move(apply));
}

asio::awaitable<void> TrustStore::remember(DeviceId id, std::vector<std::uint8_t> publicKey, std::string name) {
    co_await upsert(std::move(id), std::move(publicKey), std::move(name), nullptr);
}

asio::awaitable<void> TrustStore::confirmForSending(DeviceId id, std::vector<std::uint8_t> publicKey,
                                                    std::string name) {
    Change confirm = [](const TrustedDevice& device) {
        TrustedDevice next = device;
        next.confirmedForSending = true;
        return next;
    };
    co_await upsert(std::move(id), std::move(publicKey), std::move(name), std::move(confirm));
}

asio::awaitable<void> TrustStore::seen(DeviceId id, std::string name) {
    // `nowMillis_` is called when the change runs, under the lock. A blocked device comes back
    // unchanged, so `update` writes nothing for it.
    Change sighting = [this, name = std::move(name)](const TrustedDevice& device) {
        if (device.blocked) return device;
        TrustedDevice next = device;
        next.givenName = name;
        next.lastSeen = nowMillis_();
        return next;
    };
    (void)co_await update(std::move(id), std::move(sighting));
}

asio::awaitable<void> TrustStore::notePlatform(DeviceId id, std::string platform) {
    // An invalid platform word returns before the lock is taken. Unknown ids are ignored, since
    // the result is discarded.
    auto word = TrustedDevice::cleanPlatform(platform);
    if (!word) co_return;
    Change note = [word = std::move(*word)](const TrustedDevice& device) {
        TrustedDevice next = device;
        next.platform = word;
        return next;
    };
    (void)co_await update(std::move(id), std::move(note));
}

asio::awaitable<bool> TrustStore::markVerified(DeviceId id) {
    Change verify = [](const TrustedDevice& device) {
        TrustedDevice next = device;
        next.verified = true;
        return next;
    };
    co_return co_await update(std::move(id), std::move(verify));
}

asio::awaitable<bool> TrustStore::unverify(DeviceId id) {
    // Clearing the two permissions here stops them outliving the verification that
    // `setVerifiedOnly` requires for turning them on.
    Change unverify = [](const TrustedDevice& device) {
        TrustedDevice next = device;
        next.verified = false;
        next.acceptAutomatically = false;
        next.showNotifications = false;
        return next;
    };
    co_return co_await update(std::move(id), std::move(unverify));
}

asio::awaitable<bool> TrustStore::rename(DeviceId id, std::optional<std::string> nickname) {
    std::optional<std::string> cleaned;
    // A nickname that cleans to empty text clears the stored one, just as `nullopt` does.
    if (nickname) {
        std::string text = DisplayText::clean(*nickname, MAX_NAME_SCALARS, false);
        if (!text.empty()) cleaned = std::move(text);
    }
    Change setNickname = [cleaned = std::move(cleaned)](const TrustedDevice& device) {
        TrustedDevice next = device;
        next.nickname = cleaned;
        return next;
    };
    co_return co_await update(std::move(id), std::move(setNickname));
}

asio::awaitable<bool> TrustStore::setBlocked(DeviceId id, bool blocked) {
    Change block = [blocked](const TrustedDevice& device) {
        TrustedDevice next = device;
        next.blocked = blocked;
        // Unblocking restores none of the flags cleared here.
        if (blocked) {
            next.confirmedForSending = false;
            next.acceptAutomatically = false;
            next.showNotifications = false;
        }
        return next;
    };
    co_return co_await update(std::move(id), std::move(block));
}

asio::awaitable<bool> TrustStore::setAcceptAutomatically(DeviceId id, bool enabled) {
    co_return co_await setVerifiedOnly(std::move(id), enabled, &TrustedDevice::acceptAutomatically);
}

asio::awaitable<bool> TrustStore::setShowNotifications(DeviceId id, bool enabled) {
    co_return co_await setVerifiedOnly(std::move(id), enabled, &TrustedDevice::showNotifications);
}

asio::awaitable<void> TrustStore::forget(DeviceId id) {
    {
        auto guard = co_await mutex_.scopedLock();
        const auto current = map();
        // Unknown ids return here, so no callback runs.
        if (!current->contains(id)) co_return;
        DeviceMap published = *current;
        // `remove` takes its own copy of `id`. `apply` only reads `id`, so it can still be moved
        // into the callback afterwards.
        auto save = store_.remove(id);
        std::function<void()> apply = [this, &published, &id] {
            published.erase(id);
            publish(std::move(published));
        };
        co_await storage::saveThenApply(std::move(save), std::move(apply));
    }
    // Outside the lock: the callback may call back into the store.
    if (onForgotten_) co_await onForgotten_(std::move(id));
}

asio::awaitable<std::optional<core::admission::KnownDevice>> TrustStore::find(DeviceId id) {
    // No lock is taken. The shared snapshot keeps the map alive while `device` points into it.
    const auto current = map();
    const TrustedDevice* device = current->find(id);
    if (device == nullptr) co_return std::nullopt;
    co_return core::admission::KnownDevice{device->displayName(), device->verified, device->blocked,
                                           device->acceptAutomatically, device->showNotifications};
}

// True when another device's display name has the same skeleton, unless both devices are verified.
// An unknown asker counts as unverified, so any match counts. For example, verified "Anna" and
// verified "Anna" give false, but if either one is unverified the result is true.
bool TrustStore::nameUsedByAnother(const DeviceMap& map, const DeviceId& id, const std::string& nameSkeleton) {
    const TrustedDevice* asking = map.find(id);
    const bool askingVerified = asking != nullptr && asking->verified;
    for (const auto& [otherId, other] : map.entries()) {
        if (otherId == id) continue;
        if (DisplayText::nameSkeleton(other.displayName()) != nameSkeleton) continue;
        // Two devices the user has both verified may share a name: the user told them apart.
        if (other.verified && askingVerified) continue;
        return true;
    }
    return false;
}

asio::awaitable<bool> TrustStore::isNameUsedByAnother(DeviceId id, std::string nameSkeleton) {
    co_return nameUsedByAnother(*map(), id, nameSkeleton);
}

namespace {

// Blocking overrides both flags, and `verified` alone is enough.
bool confirmedForSending(const TrustedDevice* device) {
    if (device == nullptr || device->blocked) return false;
    return device->confirmedForSending || device->verified;
}

}  // namespace

bool TrustStore::isConfirmedForSending(const DeviceId& id) const {
    const auto current = map();
    return confirmedForSending(current->find(id));
}

// The name comes from the snapshot's device, or else from the cleaned given name, or else from the
// fallback. The collision check runs against that same snapshot, and the last field is true when
// sending still needs confirmation.
DevicePresentation TrustStore::present(const DeviceId& id, const std::string& givenName,
                                       const std::string& fallbackName) const {
    const auto current = map();
    const TrustedDevice* device = current->find(id);
    std::string name;
    if (device != nullptr) {
        name = device->displayName();
    } else {
        name = DisplayText::clean(givenName, MAX_NAME_SCALARS, false);
        if (name.empty()) name = fallbackName;
    }
    const bool used = nameUsedByAnother(*current, id, DisplayText::nameSkeleton(name));
    const bool known = device != nullptr;
    const bool verified = known && device->verified;
    return DevicePresentation{
        std::move(name), id.shortFingerprint(), known, verified, used, !confirmedForSending(device)};
}

}  // namespace twn::shared::trust
