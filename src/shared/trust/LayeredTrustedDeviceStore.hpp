#pragma once
// The known devices of a send-only process: it reads the application's devices (the base layer)
// and writes its own changes elsewhere (the writable layer), whose copy of a device wins.

#include "shared/trust/TrustedDeviceStore.hpp"

namespace twn::shared::trust {

class LayeredTrustedDeviceStore final : public TrustedDeviceStore {
public:
    /// Both layers must outlive this store.
    LayeredTrustedDeviceStore(TrustedDeviceStore& base, TrustedDeviceStore& writable);

    /// Removes only the writable copy: a base copy of the device shows again.
    asio::awaitable<void> remove(core::protocol::DeviceId id) override;
    /// Base devices in base order, each replaced by its writable copy, then the writable-only ones.
    asio::awaitable<std::vector<TrustedDevice>> load() override;
    asio::awaitable<void> save(TrustedDevice device) override;

private:
    TrustedDeviceStore& base_;
    TrustedDeviceStore& writable_;
};

}  // namespace twn::shared::trust
