#include "core/protocol/message/ItemKind.hpp"

namespace twn::core::protocol::message {
namespace {

struct Words {
    std::string_view name;
    std::string_view wire;
};

constexpr std::array<Words, 3> WORDS{{
    {"File", "file"},
    {"Text", "text"},
    {"Notification", "notification"},
}};

}  // namespace

std::optional<ItemKind> ItemKind::fromWire(std::string_view word) noexcept {
    for (const ItemKind kind : entries()) {
        if (kind.wire() == word) return kind;
    }
    return std::nullopt;
}

std::string_view ItemKind::wire() const noexcept { return WORDS[value_].wire; }

std::string_view ItemKind::name() const noexcept { return WORDS[value_].name; }

}  // namespace twn::core::protocol::message
