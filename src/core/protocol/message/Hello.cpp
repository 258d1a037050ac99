/*
 * Writes and reads a device's Hello as one JSON object. encode emits name, platform, app,
 * maxRecord and the accepts array; parse runs readHello and turns any JsonViolation it throws into
 * Fatal. The hash folds every field, with the accepted kinds taken in the set's order.
 */
#include "core/protocol/message/Hello.hpp"

#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/json/JsonObjectWriter.hpp"
#include "core/protocol/json/StrictJson.hpp"
#include "core/protocol/message/HashCombine.hpp"
#include "core/protocol/message/JsonFields.hpp"
#include "core/protocol/message/TextForm.hpp"

namespace twn::core::protocol::message {
namespace {

using json::JsonObject;
using json::JsonValue;
using json::JsonViolation;

Hello readHello(std::span<const std::uint8_t> payload) {
    const JsonObject object = json::StrictJson::parseObject(payload);

    // Fields are read in this order, so the first broken rule decides the detail: a Hello with
    // maxRecord out of range and no name reports "maxRecord out of range".
    const std::int64_t maxRecord = requireInteger(object, "maxRecord");
    // The range is checked on the 64-bit value, before the narrowing cast to int32 below.
    if (maxRecord < ProtocolLimits::MIN_MAX_RECORD || maxRecord > ProtocolLimits::MAX_MAX_RECORD) {
        throw JsonViolation("maxRecord out of range");
    }

    std::set<ItemKind> accepts;
    for (const JsonValue& entry : object.array("accepts")) {
        const auto* word = entry.as<JsonValue::Text>();
        if (word == nullptr) throw JsonViolation("accepts entry is not a string");
        // A word no ItemKind knows is dropped rather than refused, and a repeated word collapses
        // in the set; a non-string entry is still fatal.
        if (const auto kind = ItemKind::fromWire(word->value)) accepts.insert(*kind);
    }

    std::string name = requireString(object, "name");
    std::string platform = requireString(object, "platform");
    std::string app = requireString(object, "app");
    return Hello{std::move(name), std::move(platform), std::move(app), static_cast<std::int32_t>(maxRecord),
                 std::move(accepts)};
}

}  // namespace

std::vector<std::uint8_t> Hello::encode() const {
    return json::encodeJsonObject([&](json::JsonObjectWriter& writer) {
        writer.string("name", name);
        writer.string("platform", platform);
        writer.string("app", app);
        writer.integer("maxRecord", maxRecord);
        // The array is built by hand, so its order follows entries(), whatever order the set holds
        // the kinds in.
        writer.key("accepts");
        std::string& buffer = writer.buffer();
        buffer += '[';
        bool first = true;
        for (const ItemKind kind : ItemKind::entries()) {
            if (!accepts.contains(kind)) continue;
            if (!first) buffer += ',';
            first = false;
            json::writeJsonString(buffer, kind.wire());
        }
        buffer += ']';
    });
}

Parsed<Hello> Hello::parse(std::span<const std::uint8_t> payload) {
    try {
        return Valid<Hello>{readHello(payload)};
    } catch (const JsonViolation& violation) {
        return fatalOf(violation);
    }
}

std::string toString(const Hello& hello) {
    return "Hello(name=" + hello.name + ", platform=" + hello.platform + ", app=" + hello.app +
           ", maxRecord=" + std::to_string(hello.maxRecord) +
           ", accepts=" + listForm(hello.accepts, [](ItemKind kind) { return std::string(kind.name()); }) + ")";
}

}  // namespace twn::core::protocol::message

std::size_t std::hash<twn::core::protocol::message::Hello>::operator()(
    const twn::core::protocol::message::Hello& hello) const noexcept {
    using twn::core::protocol::message::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, hello.name);
    hashCombine(seed, hello.platform);
    hashCombine(seed, hello.app);
    hashCombine(seed, hello.maxRecord);
    for (const auto kind : hello.accepts) hashCombine(seed, kind);
    return seed;
}
