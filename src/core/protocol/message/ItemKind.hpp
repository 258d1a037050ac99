#pragma once
// The kind of one offered item, with the lower-case word that names it on the wire.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace twn::core::protocol::message {

class ItemKind {
public:
    // Unscoped so that `ItemKind::File` names an entry and `switch (kind)` works; the class keeps
    // the wire words next to the entries.
    enum Value : std::uint8_t { File, Text, Notification };

    constexpr ItemKind(Value value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }  // NOLINT(google-explicit-constructor)

    /// Every entry in declaration order, the order in which lists of kinds are written.
    [[nodiscard]] static constexpr std::array<ItemKind, 3> entries() noexcept { return {File, Text, Notification}; }
    /// The entry whose wire word is exactly `word` (case-sensitive, no trimming); none for any other word.
    [[nodiscard]] static std::optional<ItemKind> fromWire(std::string_view word) noexcept;

    [[nodiscard]] std::string_view wire() const noexcept;
    [[nodiscard]] std::string_view name() const noexcept;
    [[nodiscard]] constexpr int ordinal() const noexcept { return value_; }

private:
    Value value_;
};

[[nodiscard]] inline std::string_view toString(ItemKind kind) noexcept { return kind.name(); }

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::ItemKind> {
    std::size_t operator()(twn::core::protocol::message::ItemKind kind) const noexcept {
        return static_cast<std::size_t>(kind.ordinal());
    }
};
