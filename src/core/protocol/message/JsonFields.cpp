/*
 * Required-field accessors that throw a JsonViolation naming the missing key, and the conversion
 * of such a violation into a Fatal outcome.
 */
#include "core/protocol/message/JsonFields.hpp"

namespace twn::core::protocol::message {
namespace {

// Control never comes back from here, so the dereferences below run only on a present value.
[[noreturn]] void throwMissing(std::string_view key) {
    std::string message = "missing ";
    message += key;
    throw json::JsonViolation(message);
}

}  // namespace

std::string requireString(const json::JsonObject& object, std::string_view key) {
    auto value = object.string(key);
    if (!value) throwMissing(key);
    return std::move(*value);
}

std::int64_t requireInteger(const json::JsonObject& object, std::string_view key) {
    const auto value = object.integer(key);
    if (!value) throwMissing(key);
    return *value;
}

Fatal fatalOf(const json::JsonViolation& violation) {
    std::string detail = violation.what();
    // Without this default an empty violation message would leave Fatal with no rule to name.
    if (detail.empty()) detail = "invalid message";
    return Fatal{std::move(detail)};
}

}  // namespace twn::core::protocol::message
