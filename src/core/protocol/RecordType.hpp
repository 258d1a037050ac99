#pragma once
// What an encrypted record carries; the code is the record header's first byte.

#include <cstdint>
#include <optional>
#include <string_view>

namespace twn::core::protocol {

enum class RecordType : std::int32_t {
    Control = 1,  // one encoded control message
    Data = 2,     // a piece of an item's content
    Ping = 3,     // nothing: the keep-alive
};

[[nodiscard]] constexpr std::int32_t code(RecordType type) {
    return static_cast<std::int32_t>(type);
}

/// The type whose code is `code`, or none.
[[nodiscard]] constexpr std::optional<RecordType> recordTypeOfCode(std::int32_t code) {
    switch (code) {
        case static_cast<std::int32_t>(RecordType::Control):
            return RecordType::Control;
        case static_cast<std::int32_t>(RecordType::Data):
            return RecordType::Data;
        case static_cast<std::int32_t>(RecordType::Ping):
            return RecordType::Ping;
        default:
            return std::nullopt;
    }
}

[[nodiscard]] constexpr std::string_view toString(RecordType type) {
    switch (type) {
        case RecordType::Control:
            return "Control";
        case RecordType::Data:
            return "Data";
        case RecordType::Ping:
            return "Ping";
    }
    return "RecordType(?)";
}

}  // namespace twn::core::protocol
