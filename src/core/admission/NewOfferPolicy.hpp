#pragma once
// Decides on an offer that the inbound ledger does not know (a new transfer): declined and why, or
// accepted. Called by the resuming admission for every new offer.

#include "core/channel/Peer.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/Hello.hpp"

#include <optional>

#include <asio/awaitable.hpp>

namespace twn::core::admission {

class NewOfferPolicy {
public:
    NewOfferPolicy() = default;
    NewOfferPolicy(const NewOfferPolicy&) = delete;
    NewOfferPolicy& operator=(const NewOfferPolicy&) = delete;
    virtual ~NewOfferPolicy() = default;

    /// The reason the offer is declined, or none when it is accepted. May ask the user and so wait
    /// without limit; a cancel of the deciding task ends it with cancellation.
    [[nodiscard]] virtual asio::awaitable<std::optional<protocol::message::DeclineReason>> decline(
        channel::Peer peer, protocol::message::Hello peerHello, protocol::message::Offer offer) = 0;
};

}  // namespace twn::core::admission
