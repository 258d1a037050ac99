#pragma once
// Why a receiver declines an offer, with the lower-case word that names it in a Decline message.

#include "core/protocol/message/WireVocabulary.hpp"

#include <cstdint>

namespace twn::core::protocol::message {

struct DeclineReasonWords {
    enum Value : std::uint8_t { Rejected, Cancelled, Busy, NotAllowed, Unsupported, TooLarge };
    static constexpr std::array<VocabularyWords, 6> WORDS{{
        {"Rejected", "rejected"},
        {"Cancelled", "cancelled"},
        {"Busy", "busy"},
        {"NotAllowed", "not_allowed"},
        {"Unsupported", "unsupported"},
        {"TooLarge", "too_large"},
    }};
    static constexpr Value UNKNOWN_WIRE = Rejected;
};

using DeclineReason = WireVocabulary<DeclineReasonWords>;

}  // namespace twn::core::protocol::message
