/*
 * Turns text or an encoded notification into outgoing content. Each becomes a BytesItem together
 * with an offer item whose size is the byte count, checked against the protocol's limit before it
 * is built.
 */
#include "shared/app/InMemoryContent.hpp"

#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/text/Unicode.hpp"
#include "shared/app/BytesItem.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace twn::shared::app {

namespace {

using core::protocol::ProtocolLimits;
using core::protocol::message::ItemKind;
using core::protocol::message::OfferItem;

transfer::OutgoingContent contentOf(ItemKind kind, std::vector<std::uint8_t> bytes) {
    // The size is the exact byte count the stream will give; the offer item's three other optional
    // fields are left unset.
    OfferItem item{kind, static_cast<std::int64_t>(bytes.size()), std::nullopt, std::nullopt, std::nullopt};
    return transfer::OutgoingContent{std::move(item), std::make_shared<BytesItem>(std::move(bytes))};
}

}  // namespace

std::optional<transfer::OutgoingContent> textContent(std::string_view text) {
    const std::string wellFormed = core::protocol::text::Unicode::wellFormed(text);
    // Both checks use the converted string, so the replacement characters count against the limit
    // and a string that is empty after conversion gives none.
    if (wellFormed.empty() || static_cast<std::int64_t>(wellFormed.size()) > ProtocolLimits::MAX_TEXT_SIZE) {
        return std::nullopt;
    }
    return contentOf(ItemKind::Text, std::vector<std::uint8_t>(wellFormed.begin(), wellFormed.end()));
}

std::optional<transfer::OutgoingContent> notificationContent(
    const core::protocol::message::NotificationPayload& notification) {
    std::vector<std::uint8_t> bytes = notification.encode();
    // Unlike text, there is no empty check here: any encoding up to the limit passes.
    if (static_cast<std::int64_t>(bytes.size()) > ProtocolLimits::MAX_NOTIFICATION_SIZE) return std::nullopt;
    return contentOf(ItemKind::Notification, std::move(bytes));
}

}  // namespace twn::shared::app
