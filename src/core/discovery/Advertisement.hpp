#pragma once
// What this device announces over DNS-SD while it listens: service type, instance name, port and
// the TXT entries "v", "id" and "p".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/discovery/ResolvedService.hpp"
#include "core/protocol/DeviceId.hpp"

namespace twn::core::discovery {

struct Advertisement {
    static constexpr std::string_view SERVICE_TYPE = "_tarnwick3._tcp";
    static constexpr int PROTOCOL_VERSION = 3;
    /// DNS labels hold at most 63 bytes.
    static constexpr std::size_t INSTANCE_NAME_LIMIT = 63;

    std::string serviceType;
    std::string instanceName;
    std::int32_t port = 0;
    /// In the order in which they are encoded.
    TxtPairs txt;

    /// The advertisement of a device; the name is cut to 63 bytes on whole characters. Checks neither
    /// the port nor the platform word.
    [[nodiscard]] static Advertisement of(std::string_view deviceName, const protocol::DeviceId& id,
                                          std::string_view platform, std::int32_t port);

    friend bool operator==(const Advertisement&, const Advertisement&) = default;
};

/// "Advertisement(serviceType=..., instanceName=..., port=..., txt=[k=v, ...])".
[[nodiscard]] std::string toString(const Advertisement& advertisement);

}  // namespace twn::core::discovery
