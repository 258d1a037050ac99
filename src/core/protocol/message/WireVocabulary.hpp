#pragma once
// A closed set of named values that travel as fixed words: each entry has its constant name (text
// forms, stored documents), its ordinal (declaration order) and its wire word. One vocabulary is one
// table of words; lookups, text forms and hashing are the same for all of them.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace twn::core::protocol::message {

/// One entry's two spellings.
struct VocabularyWords {
    std::string_view name;
    std::string_view wire;
};

/// `Table` declares an unscoped `enum Value` numbered from 0 and `WORDS`, the spellings in
/// declaration order. When it also declares `UNKNOWN_WIRE`, `fromWire` answers that entry for a word
/// it does not know (so a newer peer's word never makes a message unreadable); otherwise it answers
/// none and the caller decides.
template <typename Table>
class WireVocabulary : public Table {
public:
    using Value = typename Table::Value;
    static constexpr std::size_t SIZE = Table::WORDS.size();

    constexpr WireVocabulary(Value value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }       // NOLINT(google-explicit-constructor)

    /// Every entry in declaration order.
    [[nodiscard]] static constexpr std::array<WireVocabulary, SIZE> entries() noexcept {
        return entriesOf(std::make_index_sequence<SIZE>{});
    }

    /// The entry whose wire word is exactly `word` (case-sensitive, no trimming).
    [[nodiscard]] static constexpr auto fromWire(std::string_view word) noexcept {
        const std::optional<WireVocabulary> found = find(word, &VocabularyWords::wire);
        if constexpr (requires { Table::UNKNOWN_WIRE; }) {
            return found.value_or(WireVocabulary(Table::UNKNOWN_WIRE));
        } else {
            return found;
        }
    }

    /// The entry whose constant name is exactly `name`; none for any other text.
    [[nodiscard]] static constexpr std::optional<WireVocabulary> fromName(std::string_view name) noexcept {
        return find(name, &VocabularyWords::name);
    }

    [[nodiscard]] constexpr std::string_view wire() const noexcept { return Table::WORDS[value_].wire; }
    [[nodiscard]] constexpr std::string_view name() const noexcept { return Table::WORDS[value_].name; }
    [[nodiscard]] constexpr int ordinal() const noexcept { return value_; }

private:
    template <std::size_t... I>
    static constexpr std::array<WireVocabulary, SIZE> entriesOf(std::index_sequence<I...>) noexcept {
        return {WireVocabulary(static_cast<Value>(I))...};
    }

    static constexpr std::optional<WireVocabulary> find(std::string_view text,
                                                        std::string_view VocabularyWords::*spelling) noexcept {
        for (std::size_t i = 0; i < SIZE; ++i) {
            if (Table::WORDS[i].*spelling == text) return WireVocabulary(static_cast<Value>(i));
        }
        return std::nullopt;
    }

    Value value_;
};

/// The text form of an entry is its constant name.
template <typename Table>
[[nodiscard]] constexpr std::string_view toString(WireVocabulary<Table> entry) noexcept {
    return entry.name();
}

}  // namespace twn::core::protocol::message

template <typename Table>
struct std::hash<twn::core::protocol::message::WireVocabulary<Table>> {
    std::size_t operator()(twn::core::protocol::message::WireVocabulary<Table> entry) const noexcept {
        return static_cast<std::size_t>(entry.ordinal());
    }
};
