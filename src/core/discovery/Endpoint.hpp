#pragma once
// One numeric IPv4 or IPv6 address text, exactly as the browser delivered it (link-local IPv6 keeps
// its "%interface" scope), and a TCP port.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace twn::core::discovery {

struct Endpoint {
    std::string address;
    std::int32_t port = 0;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

/// "Endpoint(address=..., port=...)".
[[nodiscard]] std::string toString(const Endpoint& endpoint);

}  // namespace twn::core::discovery

template <>
struct std::hash<twn::core::discovery::Endpoint> {
    std::size_t operator()(const twn::core::discovery::Endpoint& endpoint) const noexcept {
        return std::hash<std::string>{}(endpoint.address) * 31 + static_cast<std::size_t>(endpoint.port);
    }
};
