#pragma once
// The reader for every JSON text a peer sends: exactly one object in well-formed UTF-8, with
// none of the looseness a hostile peer could abuse (duplicate keys, deep nesting, unpaired
// surrogates, unconverted numbers only). Every refusal is a JsonViolation with a fixed message.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/protocol/json/JsonValue.hpp"
#include "core/protocol/json/JsonViolation.hpp"

namespace twn::core::protocol::json {

class StrictJson final {
public:
    StrictJson() = delete;

    /// Deepest nesting of objects and arrays, the top-level object included.
    static constexpr int MAX_DEPTH = 8;

    /// The one object that `bytes` hold, or JsonViolation at the first error; nothing partial.
    [[nodiscard]] static JsonObject parseObject(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static JsonObject parseObject(std::string_view text);
};

}  // namespace twn::core::protocol::json
