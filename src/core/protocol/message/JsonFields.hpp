#pragma once
// The required-field accessors and the turning of a JsonViolation into a Fatal outcome, shared
// by the readers of the message package.

#include "core/protocol/json/JsonValue.hpp"
#include "core/protocol/json/JsonViolation.hpp"
#include "core/protocol/message/Parsed.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace twn::core::protocol::message {

/// The member's text; absent or null throws JsonViolation ("missing " + key).
[[nodiscard]] std::string requireString(const json::JsonObject& object, std::string_view key);
/// The member as an integer in 0..2^53-1; absent or null throws JsonViolation ("missing " + key).
[[nodiscard]] std::int64_t requireInteger(const json::JsonObject& object, std::string_view key);
/// Fatal with the violation's message, or "invalid message" when it has none.
[[nodiscard]] Fatal fatalOf(const json::JsonViolation& violation);

}  // namespace twn::core::protocol::message
