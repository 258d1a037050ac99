#pragma once
// One mirrored phone notification: the whole content of a Notification item, as JSON.

#include "core/protocol/message/Parsed.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace twn::core::protocol::message {

struct NotificationPayload {
    /// The phone application that posted the notification.
    std::string appName;
    std::optional<std::string> title;
    std::optional<std::string> text;
    /// Standard Base64 of an image file; carried, never looked into here.
    std::optional<std::string> icon;
    /// When the phone posted it, as the phone gives it; carried unchanged.
    std::int64_t postedAt = 0;

    /// The UTF-8 bytes of the JSON object; its length is the offered item's size.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    /// Reads received bytes: Valid or Fatal with the rule it broke, never Declined, never a throw
    /// for anything a peer can send.
    [[nodiscard]] static Parsed<NotificationPayload> parse(std::span<const std::uint8_t> payload);
    /// A copy fit to show: the app name (64 scalars) and title (256) cleaned to one line, the
    /// text (4096) cleaned with its line breaks kept; icon and time unchanged.
    [[nodiscard]] NotificationPayload cleaned() const;

    friend bool operator==(const NotificationPayload&, const NotificationPayload&) = default;
};

/// "NotificationPayload(appName=..., title=none, text=..., icon=..., postedAt=...)".
[[nodiscard]] std::string toString(const NotificationPayload& payload);

}  // namespace twn::core::protocol::message

template <>
struct std::hash<twn::core::protocol::message::NotificationPayload> {
    std::size_t operator()(const twn::core::protocol::message::NotificationPayload& payload) const noexcept;
};
