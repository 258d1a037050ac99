#pragma once
// What the receiving side asks of the store of known devices when it decides on a new offer.

#include "core/admission/KnownDevice.hpp"
#include "core/protocol/DeviceId.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twn::core::admission {

class DeviceDirectory {
public:
    DeviceDirectory() = default;
    DeviceDirectory(const DeviceDirectory&) = delete;
    DeviceDirectory& operator=(const DeviceDirectory&) = delete;
    virtual ~DeviceDirectory() = default;

    /// What is known of the device; none for a device never remembered.
    [[nodiscard]] virtual asio::awaitable<std::optional<KnownDevice>> find(protocol::DeviceId id) = 0;
    /// Makes the device known under this key and name; a later `find` returns it.
    [[nodiscard]] virtual asio::awaitable<void> remember(protocol::DeviceId id, std::vector<std::uint8_t> publicKey,
                                                         std::string name) = 0;
    /// A known device made an offer now, under this name.
    [[nodiscard]] virtual asio::awaitable<void> seen(protocol::DeviceId id, std::string name) = 0;
    /// Whether a device other than `id` is known under a name with this skeleton.
    [[nodiscard]] virtual asio::awaitable<bool> isNameUsedByAnother(protocol::DeviceId id,
                                                                    std::string nameSkeleton) = 0;
};

}  // namespace twn::core::admission
