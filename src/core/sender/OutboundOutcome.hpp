#pragma once
// How one sending conversation ended.

#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/ErrorCode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace twn::core::sender {

namespace outbound_outcome {

/// The receiver sent Complete.
struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
};
/// The receiver declined the offer.
struct Declined {
    protocol::message::DeclineReason reason;
    friend bool operator==(const Declined&, const Declined&) = default;
};
/// Cancelled by the receiver (true) or here, this side having sent Cancel (false).
struct Cancelled {
    bool byPeer = false;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
/// Ended with an Error message, received (true) or sent (false).
struct Failed {
    protocol::message::ErrorCode code;
    bool byPeer = false;
    friend bool operator==(const Failed&, const Failed&) = default;
};
/// The receiver does not take the kind of an offered item; nothing was offered, Cancel was sent.
struct NotSupported {
    friend bool operator==(const NotSupported&, const NotSupported&) = default;
};
/// The connection ended before the conversation could finish. `progress`: the bytes the receiver
/// held by its Accept in this conversation, none when no Accept was taken in.
struct ConnectionLost {
    std::optional<std::int64_t> progress;
    friend bool operator==(const ConnectionLost&, const ConnectionLost&) = default;
};

}  // namespace outbound_outcome

using OutboundOutcome =
    std::variant<outbound_outcome::Completed, outbound_outcome::Declined, outbound_outcome::Cancelled,
                 outbound_outcome::Failed, outbound_outcome::NotSupported, outbound_outcome::ConnectionLost>;

/// "Completed", "Declined(reason=Busy)", "Cancelled(byPeer=true)", "Failed(code=Storage, byPeer=false)",
/// "NotSupported", "ConnectionLost(progress=null)".
[[nodiscard]] std::string toString(const OutboundOutcome& outcome);

}  // namespace twn::core::sender
