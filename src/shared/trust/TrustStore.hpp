#pragma once
// The one place where this device's knowledge of other devices lives and changes. Changes are
// serialised by one lock, written through the TrustedDeviceStore and published whole; readers
// (`find`, `present`, ...) read the published map from any thread without the lock.

#include "core/admission/DeviceDirectory.hpp"
#include "core/async/AsyncMutex.hpp"
#include "core/async/Observable.hpp"
#include "core/protocol/DeviceId.hpp"
#include "shared/storage/OrderedMap.hpp"
#include "shared/trust/DevicePresentation.hpp"
#include "shared/trust/TrustedDevice.hpp"
#include "shared/trust/TrustedDeviceStore.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twn::shared::trust {

class TrustStore final : public core::admission::DeviceDirectory {
public:
    /// The longest nickname, or shown name of an unknown device, in Unicode scalar values.
    static constexpr std::int32_t MAX_NAME_SCALARS = 64;

    using DeviceMap = storage::OrderedMap<core::protocol::DeviceId, TrustedDevice>;
    using OnForgotten = std::function<asio::awaitable<void>(core::protocol::DeviceId)>;

    /// Reads nothing. `onForgotten` runs after a device was forgotten, outside the lock, so it may
    /// call back into the store.
    TrustStore(TrustedDeviceStore& store, std::function<std::int64_t()> nowMillis, OnForgotten onForgotten);

    /// Observe only: the known devices, newest `lastSeen` first (ties keep map order).
    [[nodiscard]] const core::async::Observable<std::vector<TrustedDevice>>& devices() const { return devices_; }

    asio::awaitable<void> load();
    /// Creates the device, or refreshes its name and `lastSeen`; nothing else changes.
    asio::awaitable<void> remember(core::protocol::DeviceId id, std::vector<std::uint8_t> publicKey,
                                   std::string name) override;
    /// As `remember`, then marks the device confirmed for sending.
    asio::awaitable<void> confirmForSending(core::protocol::DeviceId id, std::vector<std::uint8_t> publicKey,
                                            std::string name);
    /// A known device that is not blocked gets this name and `lastSeen` = now.
    asio::awaitable<void> seen(core::protocol::DeviceId id, std::string name) override;
    /// A known device gets the platform word, if it is a valid one.
    asio::awaitable<void> notePlatform(core::protocol::DeviceId id, std::string platform);

    /// The Boolean of these four: the device is known.
    asio::awaitable<bool> markVerified(core::protocol::DeviceId id);
    /// Clears `verified` and the two permissions that need it.
    asio::awaitable<bool> unverify(core::protocol::DeviceId id);
    /// The nickname cleaned for display; none, or one that cleans to nothing, clears it.
    asio::awaitable<bool> rename(core::protocol::DeviceId id, std::optional<std::string> nickname);
    /// Blocking also clears `confirmedForSending`, `acceptAutomatically` and `showNotifications`.
    asio::awaitable<bool> setBlocked(core::protocol::DeviceId id, bool blocked);
    /// True when applied: turning it on needs a verified, unblocked device.
    asio::awaitable<bool> setAcceptAutomatically(core::protocol::DeviceId id, bool enabled);
    /// True when applied: turning it on needs a verified, unblocked device.
    asio::awaitable<bool> setShowNotifications(core::protocol::DeviceId id, bool enabled);
    /// Deletes the device, then (lock released) calls `onForgotten` once; an unknown id calls nothing.
    asio::awaitable<void> forget(core::protocol::DeviceId id);

    asio::awaitable<std::optional<core::admission::KnownDevice>> find(core::protocol::DeviceId id) override;
    asio::awaitable<bool> isNameUsedByAnother(core::protocol::DeviceId id, std::string nameSkeleton) override;
    /// False for an unknown or blocked device; otherwise `confirmedForSending`, else `verified`.
    [[nodiscard]] bool isConfirmedForSending(const core::protocol::DeviceId& id) const;
    /// How the device is shown; an unknown device's `givenName` is cleaned, `fallbackName` used as is.
    [[nodiscard]] DevicePresentation present(const core::protocol::DeviceId& id, const std::string& givenName,
                                             const std::string& fallbackName) const;

private:
    using Change = std::function<TrustedDevice(const TrustedDevice&)>;

    [[nodiscard]] std::shared_ptr<const DeviceMap> map() const { return map_.value(); }
    void publish(DeviceMap next);
    asio::awaitable<bool> update(core::protocol::DeviceId id, Change change);
    /// Sets one permission that needs a verified, unblocked device to turn on; true when applied.
    asio::awaitable<bool> setVerifiedOnly(core::protocol::DeviceId id, bool enabled, bool TrustedDevice::*flag);
    /// Saves `next` and publishes `current` with it, as one step that a cancel cannot split.
    asio::awaitable<void> saveThenPublish(DeviceMap current, core::protocol::DeviceId id, TrustedDevice next);
    asio::awaitable<void> upsert(core::protocol::DeviceId id, std::vector<std::uint8_t> publicKey, std::string name,
                                 Change change);
    [[nodiscard]] static bool nameUsedByAnother(const DeviceMap& map, const core::protocol::DeviceId& id,
                                                const std::string& nameSkeleton);

    TrustedDeviceStore& store_;
    std::function<std::int64_t()> nowMillis_;
    OnForgotten onForgotten_;
    core::async::AsyncMutex mutex_;
    core::async::Observable<std::shared_ptr<const DeviceMap>> map_{std::make_shared<const DeviceMap>()};
    core::async::Observable<std::vector<TrustedDevice>> devices_;
};

}  // namespace twn::shared::trust
