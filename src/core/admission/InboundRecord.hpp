#pragma once
// What the receiver remembers of one incoming transfer it admitted: enough to resume it after a
// lost connection or a restart, and to recognise it when its sender offers it again.

#include "core/admission/SharedOffer.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ErrorCode.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace twn::core::admission {

struct InboundRecord {
    /// Admitted and not finished; the transfer may be resumed.
    struct InProgress {
        friend bool operator==(const InProgress&, const InProgress&) = default;
    };
    /// Every item was stored.
    struct Completed {
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    /// Cancelled on this side.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    /// Ended with an error.
    struct Failed {
        protocol::message::ErrorCode code;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using State = std::variant<InProgress, Completed, Cancelled, Failed>;

    protocol::DeviceId sender;
    /// Shared with the record's copies; a record is given another offer by assigning one.
    SharedOffer offer;
    State state;
    /// Milliseconds since 1970 (wall clock): the last progress, or when a pause was left.
    std::int64_t lastActivity = 0;
    /// Bytes of the transfer's items that this device holds.
    std::int64_t heldBytes = 0;
    bool pausedHere = false;
    bool pausedBySender = false;
    /// Milliseconds since 1970 when the current pause began; none while neither flag is set.
    std::optional<std::int64_t> pausedSince;

    [[nodiscard]] const protocol::message::TransferId& transferId() const { return offer.transferId(); }
    [[nodiscard]] bool isPaused() const { return pausedHere || pausedBySender; }
    /// Every state but InProgress.
    [[nodiscard]] bool isFinished() const { return !std::holds_alternative<InProgress>(state); }

    friend bool operator==(const InboundRecord&, const InboundRecord&) = default;
};

/// "InProgress", "Completed", "Cancelled" or "Failed(code=Storage)".
[[nodiscard]] std::string toString(const InboundRecord::State& state);
/// "InboundRecord(sender=..., offer=Offer(...), state=InProgress, lastActivity=..., ...)".
[[nodiscard]] std::string toString(const InboundRecord& record);

}  // namespace twn::core::admission
