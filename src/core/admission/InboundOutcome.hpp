#pragma once
// How one receiving conversation ended.

#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/ErrorCode.hpp"

#include <string>
#include <variant>

namespace twn::core::admission {

namespace inbound_outcome {
/// No usable offer arrived.
struct NotATransfer {
    friend bool operator==(const NotATransfer&, const NotATransfer&) = default;
};
/// The offer was declined by the admission, the offer reader or a local cancel while deciding.
struct Declined {
    protocol::message::DeclineReason reason;
    friend bool operator==(const Declined&, const Declined&) = default;
};
/// The decision was given up.
struct Withdrawn {
    friend bool operator==(const Withdrawn&, const Withdrawn&) = default;
};
/// Every item was stored and Complete was sent.
struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
};
/// After the Accept: the sender's Cancel (`byPeer`) or a local cancel.
struct Cancelled {
    bool byPeer = false;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
/// The sender's Error (`byPeer`) or an Error this side sent.
struct Failed {
    protocol::message::ErrorCode code;
    bool byPeer = false;
    friend bool operator==(const Failed&, const Failed&) = default;
};
/// After the Accept the connection ended, broke or stalled; the transfer stays resumable.
struct ConnectionLost {
    friend bool operator==(const ConnectionLost&, const ConnectionLost&) = default;
};
}  // namespace inbound_outcome

class InboundOutcome
    : public std::variant<inbound_outcome::NotATransfer, inbound_outcome::Declined, inbound_outcome::Withdrawn,
                          inbound_outcome::Completed, inbound_outcome::Cancelled, inbound_outcome::Failed,
                          inbound_outcome::ConnectionLost> {
public:
    using NotATransfer = inbound_outcome::NotATransfer;
    using Declined = inbound_outcome::Declined;
    using Withdrawn = inbound_outcome::Withdrawn;
    using Completed = inbound_outcome::Completed;
    using Cancelled = inbound_outcome::Cancelled;
    using Failed = inbound_outcome::Failed;
    using ConnectionLost = inbound_outcome::ConnectionLost;

    using variant::variant;
};

/// "Completed", "Declined(reason=Busy)", "Failed(code=Storage, byPeer=false)", ...
[[nodiscard]] std::string toString(const InboundOutcome& outcome);

}  // namespace twn::core::admission
