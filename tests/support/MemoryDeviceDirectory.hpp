#pragma once
// A DeviceDirectory for tests of the receiving side: known devices in a map, every sighting and
// every remembered device noted. A name counts as used by another device unless that device and
// the asking one are both known and verified, as the trust store counts it.

#include "core/admission/DeviceDirectory.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twn::test {

class MemoryDeviceDirectory final : public core::admission::DeviceDirectory {
public:
    struct Remembered {
        core::protocol::DeviceId id;
        std::vector<std::uint8_t> publicKey;
        std::string name;
        friend bool operator==(const Remembered&, const Remembered&) = default;
    };

    asio::awaitable<std::optional<core::admission::KnownDevice>> find(core::protocol::DeviceId id) override;
    asio::awaitable<void> remember(core::protocol::DeviceId id, std::vector<std::uint8_t> publicKey,
                                   std::string name) override;
    asio::awaitable<void> seen(core::protocol::DeviceId id, std::string name) override;
    asio::awaitable<bool> isNameUsedByAnother(core::protocol::DeviceId id, std::string nameSkeleton) override;

    std::map<core::protocol::DeviceId, core::admission::KnownDevice> devices;
    std::vector<Remembered> remembered;
    std::vector<std::pair<core::protocol::DeviceId, std::string>> sightings;
    std::vector<std::string> skeletonsAsked;
};

}  // namespace twn::test
