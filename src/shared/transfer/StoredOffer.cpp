/*
 * Turns an Offer into text by wrapping it as a ControlMessage and encoding it with the wire codec,
 * and reads text back by parsing it as a control message that must be valid and must hold an
 * Offer.
 */
#include "shared/transfer/StoredOffer.hpp"

#include "core/protocol/message/ControlMessageCodec.hpp"

#include <span>
#include <variant>

namespace twn::shared::transfer {

using core::protocol::message::ControlMessage;
using core::protocol::message::ControlMessageCodec;
using core::protocol::message::Offer;
using core::protocol::message::Valid;

std::string storedOfferText(const Offer& offer) {
    const ControlMessage message = offer;
    const auto bytes = ControlMessageCodec::encode(message);
    return {bytes.begin(), bytes.end()};
}

std::optional<Offer> parseStoredOffer(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto parsed = ControlMessage::parse(std::span(data, text.size()));
    // An invalid message, or a valid message of another kind, gives none.
    const auto* valid = std::get_if<Valid<ControlMessage>>(&parsed);
    if (valid == nullptr) return std::nullopt;
    const auto* offer = std::get_if<Offer>(&valid->value);
    if (offer == nullptr) return std::nullopt;
    return *offer;
}

}  // namespace twn::shared::transfer
