#pragma once
// Who decides on an incoming offer. The receiving conversation runs `decide` as a task of its own
// and may cancel it at any point; an Accept that the conversation does not use is ended by the
// conversation itself.

#include "core/admission/Decision.hpp"
#include "core/admission/InboundOutcome.hpp"
#include "core/channel/Peer.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/Hello.hpp"

#include <asio/awaitable.hpp>

namespace twn::core::admission {

class Admission {
public:
    virtual ~Admission() = default;

    /// Called once per conversation, right after a valid Offer, with the authenticated peer and its
    /// Hello. Must accept cancellation at any point.
    [[nodiscard]] virtual asio::awaitable<Decision> decide(channel::Peer peer, protocol::message::Hello peerHello,
                                                           protocol::message::Offer offer) = 0;

    /// The sender withdrew the offer (its Cancel gives `Cancelled(byPeer=true)`, its Error
    /// `Failed(code, byPeer=true)`) while `decide` was pending and had produced no transfer. At most
    /// once per conversation; never for a Drop, a local cancel, a lost connection or a violation.
    [[nodiscard]] virtual asio::awaitable<void> withdrawn(channel::Peer peer, protocol::message::Offer offer,
                                                          InboundOutcome outcome) = 0;
};

}  // namespace twn::core::admission
