#pragma once
// A device's description of itself, carried in the handshake: name, platform word, application
// version, the largest data record it reads and the item kinds it takes from others.

#include "core/protocol/message/ItemKind.hpp"
#include "core/protocol/message/Parsed.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace twn::core::protocol::message {

struct Hello {
    /// The platform word this build announces.
    static constexpr std::string_view THIS_PLATFORM = "linux";

    std::string name;
    /// "android", "ios", "macos", "windows" or "linux" from known devices; any text from others.
    std::string platform;
    /// The application's version text.
    std::string app;
    /// The largest data-record payload, in bytes, that the device reads.
    std::int32_t maxRecord = 0;
    std::set<ItemKind> accepts;

    /// The UTF-8 bytes of the JSON object. Checks no limit: the handshake fits this device's own
    /// Hello first. A negative `maxRecord` throws the JSON writer's std::invalid_argument.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    /// Reads a peer's Hello: Valid or Fatal with the rule it broke, never Declined, never a throw
    /// for anything a peer can send. Unknown kinds in "accepts" are skipped.
    [[nodiscard]] static Parsed<Hello> parse(std::span<const std::uint8_t> payload);

    friend bool operator==(const Hello&, const Hello&) = default;
};

/// "Hello(name=..., platform=linux, app=..., maxRecord=262144, accepts=[File, Text])".
[[nodiscard]] std::string toString(const Hello& hello);

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::Hello> {
    std::size_t operator()(const twn::core::protocol::message::Hello& hello) const noexcept;
};
