#pragma once
// The published state of one receiving conversation.

#include "core/admission/InboundOutcome.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/session/Paused.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace twn::core::receiver {

namespace receiver_state {

struct AwaitingOffer {
    friend bool operator==(const AwaitingOffer&, const AwaitingOffer&) = default;
};
/// The admission is deciding on `offer`; also while the user holds the transfer before it is answered.
struct Deciding {
    protocol::message::Offer offer;
    friend bool operator==(const Deciding&, const Deciding&) = default;
};
/// Items are moving. `itemsCommitted` counts items held whole or announced done, `receivedBytes` the
/// bytes of the offer held by this side; `paused` is none while neither side holds the transfer.
/// The offer is shared, never null: this state is published on every record, and a copy of a
/// large offer each time would cost more than the record.
struct Receiving {
    std::shared_ptr<const protocol::message::Offer> offer;
    std::int32_t itemsCommitted = 0;
    std::int64_t receivedBytes = 0;
    std::optional<session::Paused> paused;
    /// Compares the offers by value.
    friend bool operator==(const Receiving& a, const Receiving& b);
};
struct Ended {
    admission::InboundOutcome outcome;
    friend bool operator==(const Ended&, const Ended&) = default;
};

}  // namespace receiver_state

class ReceiverState : public std::variant<receiver_state::AwaitingOffer, receiver_state::Deciding,
                                          receiver_state::Receiving, receiver_state::Ended> {
public:
    using AwaitingOffer = receiver_state::AwaitingOffer;
    using Deciding = receiver_state::Deciding;
    using Receiving = receiver_state::Receiving;
    using Ended = receiver_state::Ended;

    using variant::variant;
};

/// "AwaitingOffer", "Deciding(offer=...)", "Receiving(offer=..., itemsCommitted=1, receivedBytes=5,
/// paused=null)", "Ended(outcome=Completed)".
[[nodiscard]] std::string toString(const ReceiverState& state);

}  // namespace twn::core::receiver
