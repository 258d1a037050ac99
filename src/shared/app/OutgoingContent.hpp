#pragma once
// One item to send: its offer entry and the source its bytes are read from.

#include "core/protocol/message/OfferItem.hpp"
#include "core/session/OutboundItem.hpp"

#include <memory>

namespace twn::shared::app {

struct OutgoingContent {
    core::protocol::message::OfferItem item;
    std::shared_ptr<core::session::OutboundItem> source;
};

}  // namespace twn::shared::app
