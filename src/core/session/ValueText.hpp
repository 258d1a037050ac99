#pragma once
// Field text forms shared by the session's values: "true"/"false", decimal numbers, "null" for none.

#include "core/async/Clock.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace twn::core::session::value_text {

[[nodiscard]] inline std::string of(bool value) { return value ? "true" : "false"; }
[[nodiscard]] inline std::string of(std::int64_t value) { return std::to_string(value); }
[[nodiscard]] inline std::string of(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("null");
}
/// A time mark as nanoseconds since its clock's origin.
[[nodiscard]] inline std::string of(const std::optional<async::TimeMark>& mark) {
    return mark ? std::to_string(mark->sinceOrigin.count()) : std::string("null");
}

}  // namespace twn::core::session::value_text
