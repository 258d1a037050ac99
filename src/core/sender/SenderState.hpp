#pragma once
// The observable state of one sending conversation.

#include "core/sender/OutboundOutcome.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace twn::core::sender {

namespace sender_state {

/// The receiver is authenticated and the user is asked whether to send to it.
struct Confirming {
    friend bool operator==(const Confirming&, const Confirming&) = default;
};
/// The offer is being sent or has been sent; the receiver's answer is awaited.
struct AwaitingAnswer {
    friend bool operator==(const AwaitingAnswer&, const AwaitingAnswer&) = default;
};
/// Items are moving: `sentBytes` of the offer's `totalBytes` are held by the receiver or sent in this
/// conversation.
struct Sending {
    std::int64_t sentBytes = 0;
    std::int64_t totalBytes = 0;
    friend bool operator==(const Sending&, const Sending&) = default;
};
/// Every planned item is written; the receiver's Complete is awaited.
struct AwaitingCompletion {
    friend bool operator==(const AwaitingCompletion&, const AwaitingCompletion&) = default;
};
struct Ended {
    OutboundOutcome outcome;
    friend bool operator==(const Ended&, const Ended&) = default;
};

}  // namespace sender_state

using SenderState = std::variant<sender_state::Confirming, sender_state::AwaitingAnswer, sender_state::Sending,
                                 sender_state::AwaitingCompletion, sender_state::Ended>;

/// "Confirming", "AwaitingAnswer", "Sending(sentBytes=5, totalBytes=9)", "AwaitingCompletion",
/// "Ended(outcome=Completed)".
[[nodiscard]] std::string toString(const SenderState& state);

}  // namespace twn::core::sender
