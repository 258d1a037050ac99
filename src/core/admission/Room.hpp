#pragma once
// Whether an offer fits the storage it would be received into and, when it does not, what stands in
// the way: the offer is declined before anything of it is sent, and the receiving user is told why.

#include "core/admission/StorageCause.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace twn::core::admission {

namespace room {
struct Enough {
    friend bool operator==(const Enough&, const Enough&) = default;
};
/// The offered items need more bytes than are free.
struct TooLittle {
    std::int64_t needed = 0;
    std::int64_t free = 0;
    friend bool operator==(const TooLittle&, const TooLittle&) = default;
};
/// Nothing can be written where the items would go, whatever their size.
struct Unwritable {
    StorageCause cause = StorageCause::Other;
    friend bool operator==(const Unwritable&, const Unwritable&) = default;
};
}  // namespace room

class Room : public std::variant<room::Enough, room::TooLittle, room::Unwritable> {
public:
    using Enough = room::Enough;
    using TooLittle = room::TooLittle;
    using Unwritable = room::Unwritable;

    using variant::variant;

    [[nodiscard]] bool fits() const { return std::holds_alternative<Enough>(*this); }
};

/// "Enough", "TooLittle(needed=10, free=3)", "Unwritable(cause=ReadOnly)".
[[nodiscard]] std::string toString(const Room& room);

}  // namespace twn::core::admission
