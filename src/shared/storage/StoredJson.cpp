#include "shared/storage/StoredJson.hpp"

#include <limits>
#include <utility>

namespace twn::shared::storage {
namespace {

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw DecodeError(std::string(key) + " is not " + expected);
}

std::int64_t asInteger(std::string_view key, const Json& value) {
    // A boolean or a float is never an integer, and a count that does not fit is never cut.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodeError(std::string(key) + " is out of range");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    wrongType(key, "an integer");
}

}  // namespace

Json StoredJson::parse(std::span<const std::uint8_t> bytes) {
    // The parser refuses comments, trailing commas, special numbers and ill-formed UTF-8 (in texts
    // and outside them) by itself; `false` asks it to throw nothing.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false, false);
    if (value.is_discarded()) throw DecodeError("not strict JSON");
    return value;
}

std::vector<std::uint8_t> StoredJson::dump(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return {text.begin(), text.end()};
}

JsonArrayBytes::JsonArrayBytes(std::size_t expected) {
    bytes_.reserve(expected);
}

void JsonArrayBytes::add(const Json& element) {
    if (bytes_.size() > 1) bytes_.push_back(',');
    const std::vector<std::uint8_t> text = StoredJson::dump(element);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

std::vector<std::uint8_t> JsonArrayBytes::take() {
    std::vector<std::uint8_t> bytes = std::move(bytes_);
    bytes.push_back(']');
    bytes_ = {'['};
    return bytes;
}

JsonReader::JsonReader(const Json& value) : object_(value) {
    if (!value.is_object()) throw DecodeError("not an object");
}

const Json* JsonReader::field(std::string_view key) const {
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
}

const Json& JsonReader::required(std::string_view key) const {
    const Json* value = field(key);
    if (value == nullptr) throw DecodeError(std::string(key) + " is missing");
    return *value;
}

std::string JsonReader::string(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_string()) wrongType(key, "a text");
    return value.get<std::string>();
}

std::optional<std::string> JsonReader::optionalString(std::string_view key) const {
    const Json* value = field(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) wrongType(key, "a text");
    return value->get<std::string>();
}

bool JsonReader::boolean(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_boolean()) wrongType(key, "a Boolean");
    return value.get<bool>();
}

bool JsonReader::boolean(std::string_view key, bool fallback) const {
    if (field(key) == nullptr) return fallback;
    return boolean(key);
}

std::int64_t JsonReader::integer(std::string_view key) const {
    return asInteger(key, required(key));
}

std::int64_t JsonReader::integer(std::string_view key, std::int64_t fallback) const {
    const Json* value = field(key);
    return value == nullptr ? fallback : asInteger(key, *value);
}

std::optional<std::int64_t> JsonReader::optionalInteger(std::string_view key) const {
    const Json* value = field(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return asInteger(key, *value);
}

const Json& JsonReader::array(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_array()) wrongType(key, "an array");
    return value;
}

JsonWriter& JsonWriter::string(std::string_view key, const std::string& value) {
    object_[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::optionalString(std::string_view key, const std::optional<std::string>& value) {
    if (value) object_[std::string(key)] = *value;
    return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view key, bool value) {
    object_[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view key, bool value, bool fallback) {
    if (value != fallback) object_[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::integer(std::string_view key, std::int64_t value) {
    object_[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::integer(std::string_view key, std::int64_t value, std::int64_t fallback) {
    if (value != fallback) object_[std::string(key)] = value;
    return *this;
}

JsonWriter& JsonWriter::optionalInteger(std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) object_[std::string(key)] = *value;
    return *this;
}

JsonWriter& JsonWriter::array(std::string_view key, Json value) {
    object_[std::string(key)] = std::move(value);
    return *this;
}

}  // namespace twn::shared::storage
