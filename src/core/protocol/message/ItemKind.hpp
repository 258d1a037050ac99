#pragma once
// The kind of one offered item, with the lower-case word that names it on the wire. An unknown word
// gives none: the caller decides (an offer with such an item is declined, a Hello drops the word).

#include "core/protocol/message/WireVocabulary.hpp"

#include <cstdint>

namespace twn::core::protocol::message {

struct ItemKindWords {
    enum Value : std::uint8_t { File, Text, Notification };
    static constexpr std::array<VocabularyWords, 3> WORDS{{
        {"File", "file"},
        {"Text", "text"},
        {"Notification", "notification"},
    }};
};

using ItemKind = WireVocabulary<ItemKindWords>;

}  // namespace twn::core::protocol::message
