/*
 * Builds the DNS-SD announcement of this device and its text for logs.
 */
#include "core/discovery/Advertisement.hpp"

#include "core/protocol/text/Scalars.hpp"

namespace twn::core::discovery {

Advertisement Advertisement::of(std::string_view deviceName, const protocol::DeviceId& id, std::string_view platform,
                                std::int32_t port) {
    Advertisement advertisement;
    advertisement.serviceType = std::string(SERVICE_TYPE);
    advertisement.instanceName = protocol::text::takeBytes(deviceName, INSTANCE_NAME_LIMIT);
    advertisement.port = port;
    // Version as decimal text, device id as hex, platform word as given; DeviceRegistry reads back
    // "id", "v" and "p" by key, ignoring case.
    advertisement.txt = {
        {"v", std::to_string(PROTOCOL_VERSION)},
        {"id", id.hex()},
        {"p", std::string(platform)},
    };
    return advertisement;
}

std::string toString(const Advertisement& advertisement) {
    return "Advertisement(serviceType=" + advertisement.serviceType + ", instanceName=" + advertisement.instanceName +
           ", port=" + std::to_string(advertisement.port) + ", txt=" + toString(advertisement.txt) + ")";
}

}  // namespace twn::core::discovery
