#pragma once
// How the delivery of one outgoing transfer ended: the one final answer of a send, shown to the user
// and recorded in the history. No failure of a send is ever reported otherwise.

#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/ErrorCode.hpp"

#include <string>
#include <variant>

namespace twn::core::sender {

namespace send_result {

/// The receiver confirmed the whole transfer with Complete.
struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
};
/// The receiver declined the offer, for any reason but `cancelled`.
struct Declined {
    protocol::message::DeclineReason reason;
    friend bool operator==(const Declined&, const Declined&) = default;
};
/// Cancelled by the receiver (true: its Cancel, or its Decline for `cancelled`) or here (false).
struct Cancelled {
    bool byPeer = false;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
/// The receiver does not take the kind of an offered item; nothing was offered.
struct NotSupported {
    friend bool operator==(const NotSupported&, const NotSupported&) = default;
};
/// No common protocol version; true when the receiver's newest is older than this side's oldest.
struct Incompatible {
    bool peerIsOlder = false;
    friend bool operator==(const Incompatible&, const Incompatible&) = default;
};
/// A device answered but its handshake failed for a security reason, before any Accept.
struct CouldNotVerify {
    friend bool operator==(const CouldNotVerify&, const CouldNotVerify&) = default;
};
/// No connection was established, or it ended, before the transfer had ever been accepted.
struct CouldNotReach {
    friend bool operator==(const CouldNotReach&, const CouldNotReach&) = default;
};
/// Accepted, but retrying gave up before every item was written, or a hold outlasted the limit.
struct Interrupted {
    friend bool operator==(const Interrupted&, const Interrupted&) = default;
};
/// Every item was written, but contact was lost before Complete and retrying gave up.
struct MayHaveBeenDelivered {
    friend bool operator==(const MayHaveBeenDelivered&, const MayHaveBeenDelivered&) = default;
};
/// Ended with an Error message: received (true) or sent by this side (false).
struct Failed {
    protocol::message::ErrorCode code;
    bool byPeer = false;
    friend bool operator==(const Failed&, const Failed&) = default;
};

}  // namespace send_result

using SendResult =
    std::variant<send_result::Completed, send_result::Declined, send_result::Cancelled, send_result::NotSupported,
                 send_result::Incompatible, send_result::CouldNotVerify, send_result::CouldNotReach,
                 send_result::Interrupted, send_result::MayHaveBeenDelivered, send_result::Failed>;

/// "Completed", "Declined(reason=Busy)", "Cancelled(byPeer=true)", "Incompatible(peerIsOlder=true)",
/// "Failed(code=Internal, byPeer=false)", ...
[[nodiscard]] std::string toString(const SendResult& result);

}  // namespace twn::core::sender
