// Feeds arbitrary bytes to the TXT record reader and what it reads to the device registry. Neither
// may throw; every pair must be well-formed UTF-8 with a non-empty key; pairs that fit an entry must
// encode back to a record that reads as the same pairs; the registry lists at most one device.
#include "core/discovery/DeviceRegistry.hpp"
#include "core/discovery/TxtRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/protocol/text/Unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twn::core::discovery;
    using twn::core::protocol::text::Unicode;
    const TxtPairs pairs = TxtRecord::decode(std::span(data, size));
    bool encodable = true;
    for (const auto& [key, value] : pairs) {
        if (key.empty() || !Unicode::isWellFormed(key) || !Unicode::isWellFormed(value)) __builtin_trap();
        if (key.find('=') != std::string::npos || key.size() + 1 + value.size() > TxtRecord::MAX_ENTRY_SIZE) {
            encodable = false;
        }
    }
    if (encodable && TxtRecord::decode(TxtRecord::encode(pairs)) != pairs) __builtin_trap();

    static const auto ownId = *twn::core::protocol::DeviceId::parse("00000000000000000000000000000000");
    DeviceRegistry registry(ownId);
    const std::int32_t port = size > 0 ? static_cast<std::int32_t>(data[0]) * 300 - 1 : 0;
    registry.apply(Resolved{ResolvedService{"fuzz", {"192.0.2.1", "", "fe80::1%eth0"}, port, pairs}});
    if (registry.devices().value().size() > 1) __builtin_trap();
    registry.apply(Lost{"fuzz"});
    if (!registry.devices().value().empty()) __builtin_trap();
    return 0;
}
