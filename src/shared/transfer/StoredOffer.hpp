#pragma once
// An offer kept in a stored document: the Offer control message's JSON text exactly as the wire
// codec writes it, read back with the same strict parser as an offer from the network.

#include "core/protocol/message/ControlMessage.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace twn::shared::transfer {

[[nodiscard]] std::string storedOfferText(const core::protocol::message::Offer& offer);
/// The offer of `text`, or none unless it reads as a valid Offer message.
[[nodiscard]] std::optional<core::protocol::message::Offer> parseStoredOffer(std::string_view text);

}  // namespace twn::shared::transfer
