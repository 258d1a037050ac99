#pragma once
// Where the known devices are kept. Implementations never throw storage failures.

#include "core/protocol/DeviceId.hpp"
#include "shared/trust/TrustedDevice.hpp"

#include <asio/awaitable.hpp>

#include <vector>

namespace twn::shared::trust {

class TrustedDeviceStore {
public:
    TrustedDeviceStore() = default;
    TrustedDeviceStore(const TrustedDeviceStore&) = delete;
    TrustedDeviceStore& operator=(const TrustedDeviceStore&) = delete;
    virtual ~TrustedDeviceStore() = default;

    /// Removes the device with this id, if any.
    [[nodiscard]] virtual asio::awaitable<void> remove(core::protocol::DeviceId id) = 0;
    /// Every device.
    [[nodiscard]] virtual asio::awaitable<std::vector<TrustedDevice>> load() = 0;
    /// Inserts the device, or replaces the one with the same id at its position.
    [[nodiscard]] virtual asio::awaitable<void> save(TrustedDevice device) = 0;
};

}  // namespace twn::shared::trust
