// Feeds arbitrary bytes to the strict JSON reader, which must refuse them with one of its fixed
// messages or accept them. Anything it accepts is written again with the object writer and read
// back, which must give the same object.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <variant>

#include "core/protocol/json/JsonObjectWriter.hpp"
#include "core/protocol/json/StrictJson.hpp"

namespace {

using namespace twn::core::protocol::json;

// Lists every message the reader may throw, and any other message aborts the run, so a new reader
// message must be added here too. std::less<> lets a string_view be looked up without building a
// std::string.
const std::set<std::string, std::less<>> READER_MESSAGES = {
    "invalid UTF-8",         "not a JSON object",    "content after the object",
    "unexpected end",        "unexpected character", "expected a key",
    "duplicate key",         "expected ':'",         "expected ','",
    "nesting deeper than 8", "malformed number",     "control character in a string",
    "unknown escape",        "bad \\u escape",       "unpaired surrogate",
};

// Declared ahead because writeValue and writeMembers call each other for nested objects.
void writeMembers(JsonObjectWriter& writer, const JsonObject& object);

// Appends one value's JSON text to buffer. Objects go through a nested JsonObjectWriter on that
// same buffer, and arrays are written by hand as comma-separated elements, recursing for each one.
// For example, elements 1 and "a" come out as [1,"a"].
void writeValue(std::string& buffer, const JsonValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, JsonObject>) {
                JsonObjectWriter nested(buffer);
                nested.writeObject([&](JsonObjectWriter& writer) { writeMembers(writer, v); });
            } else if constexpr (std::is_same_v<T, JsonArray>) {
                buffer.push_back('[');
                for (std::size_t i = 0; i < v.elements.size(); ++i) {
                    if (i != 0) buffer.push_back(',');
                    writeValue(buffer, v.elements[i]);
                }
                buffer.push_back(']');
            } else if constexpr (std::is_same_v<T, JsonText>) {
                writeJsonString(buffer, v.value);
            } else if constexpr (std::is_same_v<T, JsonNumber>) {
                // The number's stored literal is appended as it is, with no conversion, so the
                // value that is read back is made from the same text.
                buffer += v.literal;
            } else if constexpr (std::is_same_v<T, JsonBool>) {
                buffer += v.value ? "true" : "false";
            } else {
                buffer += "null";
            }
        },
        value.variant());
}

// Keys go through the writer, and values are written straight into the writer's buffer, in the
// members' stored order.
void writeMembers(JsonObjectWriter& writer, const JsonObject& object) {
    for (const JsonMember& member : object.members) {
        writer.key(member.key);
        writeValue(writer.buffer(), member.value);
    }
}

}  // namespace

// Each input must either be refused with a known message or survive a write-and-reread that gives
// an equal object.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JsonObject parsed;
    try {
        parsed = StrictJson::parseObject(std::span<const std::uint8_t>(data, size));
    } catch (const JsonViolation& violation) {
        if (!READER_MESSAGES.contains(std::string_view(violation.what()))) std::abort();
        return 0;
    }
    // Re-encodes the accepted object using only the helpers above, so the reread tests the reader
    // and the writer together.
    const std::vector<std::uint8_t> written =
        encodeJsonObject([&](JsonObjectWriter& writer) { writeMembers(writer, parsed); });
    JsonObject reread;
    try {
        reread = StrictJson::parseObject(written);
    } catch (const JsonViolation&) {
        std::abort();  // the writer wrote something the reader refuses
    }
    // A mismatch means either the writer or the reader changed the content.
    if (!(reread == parsed)) std::abort();
    return 0;
}
