#pragma once
// Text and phone notifications as content to send: sized and checked against their limits before
// any transfer exists, so the caller can tell the user at once.

#include "core/protocol/message/NotificationPayload.hpp"
#include "shared/transfer/OutgoingContent.hpp"

#include <optional>
#include <string_view>

namespace twn::shared::app {

/// A Text item over the UTF-8 bytes of `text` (each ill-formed part replaced by U+FFFD, which the
/// size counts); none when those bytes are empty or more than the protocol's text limit.
[[nodiscard]] std::optional<transfer::OutgoingContent> textContent(std::string_view text);

/// A Notification item over the encoded notification; none when it is longer than the protocol's
/// notification limit.
[[nodiscard]] std::optional<transfer::OutgoingContent> notificationContent(
    const core::protocol::message::NotificationPayload& notification);

}  // namespace twn::shared::app
