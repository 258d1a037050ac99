/*
 * Encodes, reads and tidies one notification's JSON. encode writes appName, whichever optional
 * texts and icon are present, then postedAt; parse runs readPayload and maps a JsonViolation to
 * Fatal. cleaned() builds a display copy through DisplayText::clean with each field's scalar
 * limit, leaving icon and postedAt as they came.
 */
#include "core/protocol/message/NotificationPayload.hpp"

#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/json/JsonObjectWriter.hpp"
#include "core/protocol/json/StrictJson.hpp"
#include "core/protocol/message/HashCombine.hpp"
#include "core/protocol/message/JsonFields.hpp"
#include "core/protocol/message/TextForm.hpp"
#include "core/protocol/text/DisplayText.hpp"

namespace twn::core::protocol::message {
namespace {

using text::DisplayText;

NotificationPayload readPayload(std::span<const std::uint8_t> payload) {
    const json::JsonObject object = json::StrictJson::parseObject(payload);
    // Only appName and postedAt are required, and appName is checked first: a payload lacking both
    // reports "missing appName". Title, text and icon may be absent and stay absent.
    std::string appName = requireString(object, "appName");
    auto title = object.string("title");
    auto text = object.string("text");
    auto icon = object.string("icon");
    const std::int64_t postedAt = requireInteger(object, "postedAt");
    return NotificationPayload{std::move(appName), std::move(title), std::move(text), std::move(icon), postedAt};
}

std::optional<std::string> cleanedOptional(const std::optional<std::string>& value, std::int32_t maxScalars,
                                           bool keepLineBreaks) {
    // Only present text goes through DisplayText::clean; an absent field stays absent.
    if (!value) return std::nullopt;
    return DisplayText::clean(*value, maxScalars, keepLineBreaks);
}

}  // namespace

std::vector<std::uint8_t> NotificationPayload::encode() const {
    return json::encodeJsonObject([&](json::JsonObjectWriter& writer) {
        writer.string("appName", appName);
        if (title) writer.string("title", *title);
        if (text) writer.string("text", *text);
        if (icon) writer.string("icon", *icon);
        // As with any integer key, a postedAt outside 0..2^53-1 makes the writer throw
        // std::invalid_argument.
        writer.integer("postedAt", postedAt);
    });
}

Parsed<NotificationPayload> NotificationPayload::parse(std::span<const std::uint8_t> payload) {
    try {
        return Valid<NotificationPayload>{readPayload(payload)};
    } catch (const json::JsonViolation& violation) {
        return fatalOf(violation);
    }
}

NotificationPayload NotificationPayload::cleaned() const {
    // Line breaks are kept only in the text (the true below); app name and title are cleaned to a
    // single line.
    return NotificationPayload{
        DisplayText::clean(appName, ProtocolLimits::MAX_NOTIFICATION_APP_NAME_SCALARS, false),
        cleanedOptional(title, ProtocolLimits::MAX_NOTIFICATION_TITLE_SCALARS, false),
        cleanedOptional(text, ProtocolLimits::MAX_NOTIFICATION_TEXT_SCALARS, true),
        icon,
        postedAt,
    };
}

std::string toString(const NotificationPayload& payload) {
    return "NotificationPayload(appName=" + payload.appName + ", title=" + textForm(payload.title) +
           ", text=" + textForm(payload.text) + ", icon=" + textForm(payload.icon) +
           ", postedAt=" + std::to_string(payload.postedAt) + ")";
}

}  // namespace twn::core::protocol::message

std::size_t std::hash<twn::core::protocol::message::NotificationPayload>::operator()(
    const twn::core::protocol::message::NotificationPayload& payload) const noexcept {
    using twn::core::protocol::message::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, payload.appName);
    hashCombine(seed, payload.title);
    hashCombine(seed, payload.text);
    hashCombine(seed, payload.icon);
    // All five fields go into the hash, absent optionals included.
    hashCombine(seed, payload.postedAt);
    return seed;
}
