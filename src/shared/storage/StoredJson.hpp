#pragma once
// The one place that holds the rules of stored JSON, for every document: strict input (no
// comments, no trailing commas, well-formed UTF-8), explicit types (a boolean is not an integer, a
// float is not an integer, integers must fit 64 signed bits, null only where a value may be
// absent), unknown keys ignored, keys written in declaration order, absent and default values left
// out, compact output. Stores describe their rows with JsonReader and JsonWriter and never touch
// the JSON library's conversions themselves.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace twn::shared::storage {

using Json = nlohmann::ordered_json;

/// Stored bytes that break the rules; never leaves the document layer.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StoredJson final {
public:
    StoredJson() = delete;

    /// The JSON value of `bytes`. Throws DecodeError for ill-formed UTF-8 or anything that is not
    /// strict JSON.
    [[nodiscard]] static Json parse(std::span<const std::uint8_t> bytes);
    /// Compact UTF-8 text; ill-formed UTF-8 inside a text becomes U+FFFD.
    [[nodiscard]] static std::vector<std::uint8_t> dump(const Json& value);
};

/// Reads the fields of one stored object. Every accessor throws DecodeError when its rule is broken.
class JsonReader {
public:
    /// Throws DecodeError unless `value` is an object.
    explicit JsonReader(const Json& value);

    /// A text that must be present.
    [[nodiscard]] std::string string(std::string_view key) const;
    /// A text that may be absent or null.
    [[nodiscard]] std::optional<std::string> optionalString(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    /// A Boolean that reads as `fallback` when absent.
    [[nodiscard]] bool boolean(std::string_view key, bool fallback) const;
    [[nodiscard]] std::int64_t integer(std::string_view key) const;
    [[nodiscard]] std::int64_t integer(std::string_view key, std::int64_t fallback) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    /// An array that must be present.
    [[nodiscard]] const Json& array(std::string_view key) const;

private:
    [[nodiscard]] const Json* field(std::string_view key) const;
    [[nodiscard]] const Json& required(std::string_view key) const;

    const Json& object_;
};

/// Writes the fields of one object in the order of the calls; absent values and values equal to
/// their default are left out.
class JsonWriter {
public:
    JsonWriter& string(std::string_view key, const std::string& value);
    JsonWriter& optionalString(std::string_view key, const std::optional<std::string>& value);
    JsonWriter& boolean(std::string_view key, bool value);
    JsonWriter& boolean(std::string_view key, bool value, bool fallback);
    JsonWriter& integer(std::string_view key, std::int64_t value);
    JsonWriter& integer(std::string_view key, std::int64_t value, std::int64_t fallback);
    JsonWriter& optionalInteger(std::string_view key, const std::optional<std::int64_t>& value);
    JsonWriter& array(std::string_view key, Json value);

    [[nodiscard]] Json take() { return std::move(object_); }

private:
    Json object_ = Json::object();
};

/// How one document's value is written and read. `decode` throws DecodeError (or
/// std::invalid_argument from a value's own checks) for a value it cannot accept.
template <class T>
struct JsonSerializer {
    std::function<Json(const T&)> encode;
    std::function<T(const Json&)> decode;
};

/// A JSON array of rows, each written and read by `row`.
template <class Row>
[[nodiscard]] JsonSerializer<std::vector<Row>> listSerializer(JsonSerializer<Row> row) {
    auto encodeRow = row.encode;
    auto decodeRow = row.decode;
    return {
        [encodeRow](const std::vector<Row>& rows) {
            Json array = Json::array();
            for (const auto& r : rows) array.push_back(encodeRow(r));
            return array;
        },
        [decodeRow](const Json& value) {
            if (!value.is_array()) throw DecodeError("not an array");
            std::vector<Row> rows;
            rows.reserve(value.size());
            for (const auto& element : value) rows.push_back(decodeRow(element));
            return rows;
        },
    };
}

/// The value of a stored document, or none when its bytes break any rule. Never throws for any bytes.
template <class T>
[[nodiscard]] std::optional<T> decodeDocument(const JsonSerializer<T>& serializer,
                                              std::span<const std::uint8_t> bytes) {
    try {
        const Json value = StoredJson::parse(bytes);
        return serializer.decode(value);
    } catch (const DecodeError&) {
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {
    }
    return std::nullopt;
}

template <class T>
[[nodiscard]] std::vector<std::uint8_t> encodeDocument(const JsonSerializer<T>& serializer, const T& value) {
    return StoredJson::dump(serializer.encode(value));
}

}  // namespace twn::shared::storage
