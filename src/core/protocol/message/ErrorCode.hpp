#pragma once
// Why a conversation ends in error: the constant name is the text form and what stored documents
// keep, the lower-case word is what an Error message carries.

#include "core/protocol/message/WireVocabulary.hpp"

#include <cstdint>

namespace twn::core::protocol::message {

struct ErrorCodeWords {
    enum Value : std::uint8_t { InvalidMessage, SourceChanged, Storage, Internal };
    static constexpr std::array<VocabularyWords, 4> WORDS{{
        {"InvalidMessage", "invalid_message"},
        {"SourceChanged", "source_changed"},
        {"Storage", "storage"},
        {"Internal", "internal"},
    }};
    static constexpr Value UNKNOWN_WIRE = Internal;
};

using ErrorCode = WireVocabulary<ErrorCodeWords>;

}  // namespace twn::core::protocol::message
