/*
 * Maps error codes to their constant names and wire words, and wire words back to codes.
 */
#include "core/protocol/message/ErrorCode.hpp"

namespace twn::core::protocol::message {
namespace {

struct Words {
    std::string_view name;
    std::string_view wire;
};

// Rows follow the enum's order, because wire() and name() index this table by the stored value.
constexpr std::array<Words, 4> WORDS{{
    {"InvalidMessage", "invalid_message"},
    {"SourceChanged", "source_changed"},
    {"Storage", "storage"},
    {"Internal", "internal"},
}};

}  // namespace

ErrorCode ErrorCode::fromWire(std::string_view word) noexcept {
    for (const ErrorCode code : entries()) {
        if (code.wire() == word) return code;
    }
    // Any word not matched exactly, such as "Storage", reads as Internal.
    return Internal;
}

std::string_view ErrorCode::wire() const noexcept { return WORDS[value_].wire; }

std::string_view ErrorCode::name() const noexcept { return WORDS[value_].name; }

}  // namespace twn::core::protocol::message
