/*
 * Maps decline reasons to their constant names and wire words, and wire words back to reasons.
 */
#include "core/protocol/message/DeclineReason.hpp"

namespace twn::core::protocol::message {
namespace {

struct Words {
    std::string_view name;
    std::string_view wire;
};

// Rows follow the enum's order, because wire() and name() index this table by the stored value.
constexpr std::array<Words, 6> WORDS{{
    {"Rejected", "rejected"},
    {"Cancelled", "cancelled"},
    {"Busy", "busy"},
    {"NotAllowed", "not_allowed"},
    {"Unsupported", "unsupported"},
    {"TooLarge", "too_large"},
}};

}  // namespace

DeclineReason DeclineReason::fromWire(std::string_view word) noexcept {
    for (const DeclineReason reason : entries()) {
        if (reason.wire() == word) return reason;
    }
    // Matching is exact, so an unknown word such as "BUSY" reads as Rejected.
    return Rejected;
}

std::string_view DeclineReason::wire() const noexcept { return WORDS[value_].wire; }

std::string_view DeclineReason::name() const noexcept { return WORDS[value_].name; }

}  // namespace twn::core::protocol::message
