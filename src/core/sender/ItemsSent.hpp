#pragma once
// What the sender knows of each offered item when a delivery ends: which it sent whole, and the item
// whose source let it down. A failed transfer may have delivered some of its items all the same.

#include "core/sender/SourceException.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace twn::core::sender {

/// The item whose source ended the transfer, and how.
struct SourceTrouble {
    std::int32_t index = 0;
    SourceException::Kind kind = SourceException::Kind::Changed;
    friend bool operator==(const SourceTrouble&, const SourceTrouble&) = default;
};

struct ItemsSent {
    /// One flag per offered item: the receiver said it held the item whole, or its last byte and
    /// its end went out to a receiver over a connection that still stood.
    std::vector<bool> whole;
    /// None when no source failed, or the check before an offer found one changed.
    std::optional<SourceTrouble> trouble;
    /// One flag per offered item: the receiver itself said it held the item whole (its Accept listed
    /// it done). Only this is known to be there; an item written whole may still be lost with a
    /// failure of the receiver's.
    std::vector<bool> held;
    friend bool operator==(const ItemsSent&, const ItemsSent&) = default;
};

}  // namespace twn::core::sender
