/*
 * Answers the DeviceDirectory calls from the public `devices` map and notes each call's input in
 * the public vectors, so a test can both arrange the known devices beforehand and check afterwards
 * what it was asked.
 */
#include "MemoryDeviceDirectory.hpp"

#include "core/protocol/text/DisplayText.hpp"

namespace twn::test {

using core::protocol::DeviceId;

asio::awaitable<std::optional<core::admission::KnownDevice>> MemoryDeviceDirectory::find(DeviceId id) {
    const auto entry = devices.find(id);
    if (entry == devices.end()) co_return std::nullopt;
    co_return entry->second;
}

asio::awaitable<void> MemoryDeviceDirectory::remember(DeviceId id, std::vector<std::uint8_t> publicKey,
                                                      std::string name) {
    // Creates the entry when it is absent and sets only its name; the public key is kept only in
    // `remembered`.
    core::admission::KnownDevice& device = devices[id];
    device.name = name;
    remembered.push_back(Remembered{std::move(id), std::move(publicKey), std::move(name)});
    co_return;
}

asio::awaitable<void> MemoryDeviceDirectory::seen(DeviceId id, std::string name) {
    sightings.emplace_back(std::move(id), std::move(name));
    co_return;
}

asio::awaitable<bool> MemoryDeviceDirectory::isNameUsedByAnother(DeviceId id, std::string nameSkeleton) {
    skeletonsAsked.push_back(nameSkeleton);
    const auto asking = devices.find(id);
    // An asking device that is not in the map counts as unverified, so then every other device
    // with a matching skeleton counts.
    const bool askingVerified = asking != devices.end() && asking->second.verified;
    for (const auto& [other, device] : devices) {
        // Skips the asker itself, and a verified device when the asker is verified too: two
        // verified devices with alike names never block each other.
        if (other == id || (askingVerified && device.verified)) continue;
        if (core::protocol::text::DisplayText::nameSkeleton(device.name) == nameSkeleton) co_return true;
    }
    co_return false;
}

}  // namespace twn::test
