/*
 * Turns a ControlMessage into the bytes of one JSON object. encode writes the "type" word first,
 * then std::visit hands the active member to MemberWriter, whose overload for that member writes
 * its own keys through the same writer. Offer and Accept items go through writeOfferItem and
 * writeHeldItem, one JSON object per item.
 */
#include "core/protocol/message/ControlMessageCodec.hpp"

#include "core/protocol/json/JsonObjectWriter.hpp"

namespace twn::core::protocol::message {
namespace {

using json::JsonObjectWriter;

// Keys come out in this order, and each absent optional is left out rather than written as null.
void writeOfferItem(JsonObjectWriter& writer, const OfferItem& item) {
    writer.string("kind", item.kind.wire());
    if (item.name) writer.string("name", *item.name);
    writer.integer("size", item.size);
    if (item.modifiedAt) writer.integer("modifiedAt", *item.modifiedAt);
    if (item.mediaType) writer.string("mediaType", *item.mediaType);
}

void writeHeldItem(JsonObjectWriter& writer, const HeldItem& held) {
    writer.integer("index", held.itemIndex());
    // A partial holding carries its offset and prefix hash; a whole holding carries only "done":
    // true, appended straight to the buffer after the key.
    if (const auto* partial = std::get_if<HeldPartial>(&held)) {
        writer.integer("offset", partial->offset);
        writer.string("prefixHash", partial->prefixHash);
    } else {
        writer.key("done");
        writer.buffer() += "true";
    }
}

struct MemberWriter {
    JsonObjectWriter& writer;

    void operator()(const Offer& offer) const {
        writer.string("transferId", offer.transferId.hex());
        writer.objects("items", offer.items, writeOfferItem);
    }
    void operator()(const Accept& accept) const { writer.objects("items", accept.items, writeHeldItem); }
    void operator()(const Decline& decline) const { writer.string("reason", decline.reason.wire()); }
    void operator()(const Item& item) const {
        writer.integer("index", item.index);
        writer.integer("offset", item.offset);
    }
    void operator()(const ItemDone& done) const { writer.integer("index", done.index); }
    // Complete, Cancel, Pause and Resume carry no key beyond "type".
    void operator()(const Complete&) const {}
    void operator()(const Cancel&) const {}
    void operator()(const Pause&) const {}
    void operator()(const Resume&) const {}
    void operator()(const Error& error) const {
        writer.string("code", error.code.wire());
        if (error.detail) writer.string("detail", *error.detail);
    }
};

}  // namespace

std::vector<std::uint8_t> ControlMessageCodec::encode(const ControlMessage& message) {
    return json::encodeJsonObject([&](JsonObjectWriter& writer) {
        // Example: Item{index=0, offset=5} comes out as {"type":"item","index":0,"offset":5}.
        writer.string("type", message.typeWord());
        std::visit(MemberWriter{writer}, message);
    });
}

}  // namespace twn::core::protocol::message
