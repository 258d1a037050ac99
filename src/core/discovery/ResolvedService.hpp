#pragma once
// One DNS-SD service instance as the browser resolved it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twn::core::discovery {

/// TXT entries as (key, value) pairs in record order, repeated keys included.
using TxtPairs = std::vector<std::pair<std::string, std::string>>;

struct ResolvedService {
    std::string instanceName;
    std::vector<std::string> addresses;
    std::int32_t port = 0;
    TxtPairs txt;

    friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

/// "[k=v, ...]".
[[nodiscard]] std::string toString(const TxtPairs& txt);

/// "ResolvedService(instanceName=..., addresses=[...], port=..., txt=[k=v, ...])".
[[nodiscard]] std::string toString(const ResolvedService& service);

}  // namespace twn::core::discovery
