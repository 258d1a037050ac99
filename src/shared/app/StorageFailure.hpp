#pragma once
// Why storing an accepted incoming transfer failed on this computer, as far as its storage told: the
// cause, and the item it was storing when the failure concerned one.

#include "core/admission/StorageCause.hpp"

#include <cstdint>
#include <optional>

namespace twn::shared::app {

struct StorageFailure {
    core::admission::StorageCause cause = core::admission::StorageCause::Other;
    /// The index of the item in the offer; none when several were stored together or none was.
    std::optional<std::int32_t> item;
    friend bool operator==(const StorageFailure&, const StorageFailure&) = default;
};

}  // namespace twn::shared::app
