/*
 * Turns the decrypted plaintext of a control message into one ControlMessage alternative, wrapped
 * as Valid, Declined or Fatal. ControlMessage::parse bounds the size and then calls readMessage,
 * which strictly parses one JSON object and dispatches on its "type" field to a reader for that
 * kind. Each reader throws JsonViolation on malformed fields, and parse turns that into Fatal.
 * Only an offer can come back Declined. An Accept is also checked against its Offer separately,
 * through violationAgainst. The rest of the file gives text forms for logging and compares the
 * items of two offers.
 */
#include "core/protocol/message/ControlMessage.hpp"

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/json/StrictJson.hpp"
#include "core/protocol/message/JsonFields.hpp"
#include "core/protocol/message/TextForm.hpp"

#include <limits>
#include <type_traits>

namespace twn::core::protocol::message {
namespace {

using json::JsonObject;
using json::JsonValue;
using json::JsonViolation;

// Item indices must fit an int32, so the narrowing in requireIndex keeps the value.
constexpr std::int64_t MAX_INDEX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t PREFIX_HASH_LENGTH = 64;

std::int32_t requireIndex(const JsonObject& object) {
    const std::int64_t index = requireInteger(object, "index");
    if (index > MAX_INDEX) throw JsonViolation("index out of range");
    return static_cast<std::int32_t>(index);
}

// An offer's outcome depends on the order of the checks below: total-size Fatal first, then an
// unknown kind gives Declined Unsupported, then mixing text or notification with other items is
// Fatal, and last an oversized item gives Declined TooLarge.
Parsed<ControlMessage> readOffer(const JsonObject& object) {
    auto transferId = TransferId::parse(requireString(object, "transferId"));
    if (!transferId) throw JsonViolation("transferId is not 32 lowercase hex");

    const auto& entries = object.array("items");
    if (entries.empty() || entries.size() > static_cast<std::size_t>(ProtocolLimits::MAX_ITEMS_PER_OFFER)) {
        throw JsonViolation("item count out of bounds");
    }

    // Every entry is checked before the marks count, so a malformed entry after one of unknown
    // kind still makes the offer Fatal rather than Declined.
    std::int64_t total = 0;  // at most 500 * (2^53 - 1): no overflow
    bool unsupported = false;
    bool tooLarge = false;
    bool onlyFiles = true;
    std::vector<OfferItem> items;
    items.reserve(entries.size());
    for (const JsonValue& value : entries) {
        const auto* entry = value.as<JsonObject>();
        if (entry == nullptr) throw JsonViolation("item is not an object");
        const std::string kindWord = requireString(*entry, "kind");
        const std::int64_t size = requireInteger(*entry, "size");
        // Sizes of unknown kinds are counted too, so their bounds are checked before the
        // Unsupported decline.
        total += size;
        const auto kind = ItemKind::fromWire(kindWord);
        if (!kind) {
            unsupported = true;
            continue;
        }
        switch (*kind) {
            case ItemKind::Text:
                // A text item must be at least 1 and a notification at least 2. Breaking these is
                // Fatal, while exceeding the maximum only marks the offer TooLarge.
                if (size < 1) throw JsonViolation("empty text");
                tooLarge = tooLarge || size > ProtocolLimits::MAX_TEXT_SIZE;
                onlyFiles = false;
                items.push_back(OfferItem{*kind, size, std::nullopt, std::nullopt, std::nullopt});
                break;
            case ItemKind::Notification:
                if (size < 2) throw JsonViolation("notification too small");
                tooLarge = tooLarge || size > ProtocolLimits::MAX_NOTIFICATION_SIZE;
                onlyFiles = false;
                items.push_back(OfferItem{*kind, size, std::nullopt, std::nullopt, std::nullopt});
                break;
            case ItemKind::File: {
                std::string name = requireString(*entry, "name");
                if (name.empty() || name.size() > static_cast<std::size_t>(ProtocolLimits::MAX_ITEM_NAME_BYTES)) {
                    throw JsonViolation("name length out of bounds");
                }
                const auto modifiedAt = entry->integer("modifiedAt");
                auto mediaType = entry->string("mediaType");
                if (mediaType && mediaType->size() > static_cast<std::size_t>(ProtocolLimits::MAX_MEDIA_TYPE_BYTES)) {
                    throw JsonViolation("mediaType too long");
                }
                items.push_back(OfferItem{*kind, size, std::move(name), modifiedAt, std::move(mediaType)});
                break;
            }
        }
    }
    if (total > ProtocolLimits::MAX_SAFE_INTEGER) throw JsonViolation("total size out of range");
    if (unsupported) return Declined{DeclineReason::Unsupported};
    // Only entries of known kinds clear onlyFiles. So one text item with one file is Fatal, while
    // a single text item passes this check.
    if (!onlyFiles && entries.size() > 1) {
        throw JsonViolation("text and notification offers carry exactly one item");
    }
    if (tooLarge) return Declined{DeclineReason::TooLarge};
    return Valid<ControlMessage>{Offer{std::move(*transferId), std::move(items)}};
}

Accept readAccept(const JsonObject& object) {
    const auto& entries = object.array("items");
    std::vector<HeldItem> items;
    items.reserve(entries.size());
    // Starting at -1 lets index 0 come first. Requiring each index to be larger than the last also
    // rules out duplicates.
    std::int64_t previous = -1;
    for (const JsonValue& value : entries) {
        const auto* entry = value.as<JsonObject>();
        if (entry == nullptr) throw JsonViolation("accept entry is not an object");
        const std::int32_t index = requireIndex(*entry);
        if (index <= previous) throw JsonViolation("indices not strictly increasing");
        previous = index;

        const JsonValue* done = entry->find("done");
        // A "done" that is null counts as absent, the same way integer() treats a null offset.
        if (done != nullptr && done->is<JsonValue::Null>()) done = nullptr;
        const auto offset = entry->integer("offset");
        // This refuses both an entry with both fields and one with neither.
        if ((done != nullptr) == offset.has_value()) {
            throw JsonViolation("entry must have exactly one of done and offset");
        }
        if (done != nullptr) {
            const auto* flag = done->as<JsonValue::Bool>();
            if (flag == nullptr || !flag->value) throw JsonViolation("done must be true");
            items.emplace_back(HeldDone{index});
            continue;
        }
        // An offset of 0 is refused. Whether the offset fits the item's size is only checked
        // later, against the offer, in violationAgainst.
        if (*offset < 1) throw JsonViolation("offset must be positive");
        std::string prefixHash = requireString(*entry, "prefixHash");
        if (!isLowercaseHex(prefixHash, PREFIX_HASH_LENGTH)) {
            throw JsonViolation("prefixHash is not 64 lowercase hex");
        }
        items.emplace_back(HeldPartial{index, *offset, std::move(prefixHash)});
    }
    return Accept{std::move(items)};
}

Item readItem(const JsonObject& object) {
    const std::int32_t index = requireIndex(object);
    // The offset is only checked by requireInteger here, and no range against any item is applied.
    return Item{index, requireInteger(object, "offset")};
}

Error readError(const JsonObject& object) {
    const ErrorCode code = ErrorCode::fromWire(requireString(object, "code"));
    auto detail = object.string("detail");
    // A detail is optional, but when present its byte length is bounded.
    if (detail && detail->size() > static_cast<std::size_t>(ProtocolLimits::MAX_ERROR_DETAIL_BYTES)) {
        throw JsonViolation("detail too long");
    }
    return Error{code, std::move(detail)};
}

Parsed<ControlMessage> readMessage(std::span<const std::uint8_t> plaintext) {
    // Any JSON syntax error thrown here reaches the catch in ControlMessage::parse.
    const JsonObject object = json::StrictJson::parseObject(plaintext);
    const std::string type = requireString(object, "type");
    // An offer returns its Parsed result directly because it may be Declined. Every other type
    // that does not throw is Valid.
    if (type == Offer::TYPE) return readOffer(object);
    if (type == Accept::TYPE) return Valid<ControlMessage>{readAccept(object)};
    if (type == Decline::TYPE) {
        return Valid<ControlMessage>{Decline{DeclineReason::fromWire(requireString(object, "reason"))}};
    }
    if (type == Item::TYPE) return Valid<ControlMessage>{readItem(object)};
    if (type == ItemDone::TYPE) return Valid<ControlMessage>{ItemDone{requireIndex(object)}};
    if (type == Complete::TYPE) return Valid<ControlMessage>{Complete{}};
    if (type == Cancel::TYPE) return Valid<ControlMessage>{Cancel{}};
    if (type == Pause::TYPE) return Valid<ControlMessage>{Pause{}};
    if (type == Resume::TYPE) return Valid<ControlMessage>{Resume{}};
    if (type == Error::TYPE) return Valid<ControlMessage>{readError(object)};
    // A "type" that matches none of the known words makes the whole message Fatal.
    throw JsonViolation("unknown message type");
}

}  // namespace

Parsed<ControlMessage> ControlMessage::parse(std::span<const std::uint8_t> plaintext) {
    // Two bytes is the shortest possible object, "{}".
    if (plaintext.size() < 2 || plaintext.size() > static_cast<std::size_t>(ProtocolLimits::MAX_CONTROL_PLAINTEXT)) {
        return Fatal{"control size out of bounds"};
    }
    try {
        return readMessage(plaintext);
    } catch (const JsonViolation& violation) {
        // Only JsonViolation is converted to Fatal. Any other exception thrown while reading still
        // propagates to the caller.
        return fatalOf(violation);
    }
}

std::string_view ControlMessage::typeWord() const noexcept {
    // Each alternative supplies its own static TYPE, so the result is the same word readMessage
    // dispatched on.
    return std::visit([](const auto& member) { return std::decay_t<decltype(member)>::TYPE; }, *this);
}

// Returns the first problem found, or none. Every held item must index into the offer. A partial
// item must also name a file and have an offset no larger than its size. Done items need only the
// index check.
std::optional<std::string> Accept::violationAgainst(const Offer& offer) const {
    for (const HeldItem& held : items) {
        const std::int32_t index = held.itemIndex();
        if (index < 0 || static_cast<std::size_t>(index) >= offer.items.size()) return "index out of range";
        const auto* partial = std::get_if<HeldPartial>(&held);
        if (partial == nullptr) continue;
        const OfferItem& item = offer.items[static_cast<std::size_t>(index)];
        if (item.kind != ItemKind::File) return "offset for an item that is not a file";
        if (partial->offset > item.size) return "offset beyond the item's size";
    }
    return std::nullopt;
}

// The transfer id is shown as hex, and each item goes through its own toString.
std::string toString(const Offer& message) {
    return "Offer(transferId=" + message.transferId.hex() +
           ", items=" + listForm(message.items, [](const OfferItem& item) { return toString(item); }) + ")";
}

std::string toString(const Accept& message) {
    return "Accept(items=" + listForm(message.items, [](const HeldItem& item) { return toString(item); }) + ")";
}

std::string toString(const Decline& message) {
    return "Decline(reason=" + std::string(message.reason.name()) + ")";
}

std::string toString(const Item& message) {
    return "Item(index=" + std::to_string(message.index) + ", offset=" + std::to_string(message.offset) + ")";
}

std::string toString(const ItemDone& message) {
    return "ItemDone(index=" + std::to_string(message.index) + ")";
}

std::string toString(const Complete&) {
    return "Complete";
}

std::string toString(const Cancel&) {
    return "Cancel";
}

std::string toString(const Pause&) {
    return "Pause";
}

std::string toString(const Resume&) {
    return "Resume";
}

std::string toString(const Error& message) {
    // The detail is optional, and textForm renders it whether or not it is present.
    return "Error(code=" + std::string(message.code.name()) + ", detail=" + textForm(message.detail) + ")";
}

std::string toString(const ControlMessage& message) {
    return std::visit([](const auto& member) { return toString(member); }, message);
}

// Items are compared position by position on kind, name, size and modifiedAt only. mediaType and
// the transfer id play no part.
bool sameItems(const Offer& earlier, const Offer& offered) {
    if (earlier.items.size() != offered.items.size()) return false;
    for (std::size_t i = 0; i < earlier.items.size(); ++i) {
        const auto& a = earlier.items[i];
        const auto& b = offered.items[i];
        if (a.kind != b.kind || a.name != b.name || a.size != b.size || a.modifiedAt != b.modifiedAt) return false;
    }
    return true;
}

}  // namespace twn::core::protocol::message
