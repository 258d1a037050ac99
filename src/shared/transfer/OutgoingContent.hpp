#pragma once
// One item to send: its offer entry and the source its bytes are read from. Made by the file
// opener of the platform services and by the in-memory content functions; a send takes a list of
// them in offer order.

#include "core/protocol/message/OfferItem.hpp"
#include "core/sender/OutboundItem.hpp"

#include <memory>

namespace twn::shared::transfer {

struct OutgoingContent {
    /// What the offer announces.
    core::protocol::message::OfferItem item;
    /// Supplies the bytes of `item`; shared by every attempt of the send.
    std::shared_ptr<core::sender::OutboundItem> source;
};

}  // namespace twn::shared::transfer
