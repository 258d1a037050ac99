/*
 * Gives typed reads of a parsed JSON object's members. Absent or null members read as none for
 * strings and integers. A present member of the wrong kind, or a missing array, throws
 * JsonViolation with a message that joins the key and the complaint.
 */
#include "core/protocol/json/JsonValue.hpp"

#include <algorithm>

#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/json/JsonViolation.hpp"

namespace twn::core::protocol::json {
namespace {

constexpr std::size_t MAX_SAFE_INTEGER_DIGITS = 16;

[[noreturn]] void violation(std::string_view key, std::string_view what) {
    std::string message;
    message.reserve(key.size() + what.size());
    // Messages read as key then complaint, as in "size is not a number"; array passes "missing "
    // first, so there the key comes last.
    message.append(key).append(what);
    throw JsonViolation(message);
}

/// The value of a literal that is a plain decimal integer in 0..2^53-1, or none.
std::optional<std::int64_t> safeInteger(std::string_view literal) {
    if (literal.empty()) return std::nullopt;
    if (!std::all_of(literal.begin(), literal.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros are refused, so "0" is accepted but "07" is not.
    if (literal.size() > 1 && literal.front() == '0') return std::nullopt;
    // At most 16 digits keeps value * 10 below the int64 limit, so the loop cannot overflow before
    // the exact bound check.
    if (literal.size() > MAX_SAFE_INTEGER_DIGITS) return std::nullopt;
    std::int64_t value = 0;
    for (char c : literal) value = value * 10 + (c - '0');
    if (value > ProtocolLimits::MAX_SAFE_INTEGER) return std::nullopt;
    return value;
}

/// The member's value unless the key is absent or its value is null.
const JsonValue* presentValue(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr || value->is<JsonNull>()) return nullptr;
    return value;
}

}  // namespace

const JsonValue* JsonObject::find(std::string_view key) const {
    // The scan is linear in member order, so with a duplicate key the first occurrence wins.
    for (const JsonMember& member : members) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

std::optional<std::string> JsonObject::string(std::string_view key) const {
    const JsonValue* value = presentValue(*this, key);
    if (value == nullptr) return std::nullopt;
    const auto* text = value->as<JsonText>();
    if (text == nullptr) violation(key, " is not a string");
    return text->value;
}

std::optional<std::int64_t> JsonObject::integer(std::string_view key) const {
    const JsonValue* value = presentValue(*this, key);
    if (value == nullptr) return std::nullopt;
    const auto* number = value->as<JsonNumber>();
    if (number == nullptr) violation(key, " is not a number");
    std::optional<std::int64_t> result = safeInteger(number->literal);
    // Fractions, exponents, signs and values above 2^53-1 all fail here, not just literals with
    // other characters.
    if (!result) violation(key, " is not an integer in range");
    return result;
}

const std::vector<JsonValue>& JsonObject::array(std::string_view key) const {
    const JsonValue* value = presentValue(*this, key);
    // Unlike string and integer, an absent or null array is an error rather than none.
    if (value == nullptr) violation("missing ", key);
    const auto* array = value->as<JsonArray>();
    if (array == nullptr) violation(key, " is not an array");
    return array->elements;
}

bool operator==(const JsonObject& a, const JsonObject& b) {
    // Members are compared in order, so the same members in another order are unequal.
    return a.members == b.members;
}
bool operator==(const JsonArray& a, const JsonArray& b) {
    return a.elements == b.elements;
}
bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.variant_ == b.variant_;
}
bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.key == b.key && a.value == b.value;
}

}  // namespace twn::core::protocol::json
