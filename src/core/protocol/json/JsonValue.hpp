#pragma once
// A JSON value as the strict reader yields it: a closed family of six variants. Numbers keep
// their literal text; whoever reads a field decides what it may be (see JsonObject::integer).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace twn::core::protocol::json {

class JsonValue;
struct JsonMember;

/// An object: its members in input (or writing) order, every key unique. Keys and texts are
/// UTF-8 and may hold U+0000, so they are never treated as C strings.
struct JsonObject {
    std::vector<JsonMember> members;

    /// The value stored under `key` (compared byte for byte), or nullptr when the key is absent.
    [[nodiscard]] const JsonValue* find(std::string_view key) const;

    /// The member's text; none when absent or null. Any other kind throws JsonViolation
    /// (key + " is not a string").
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    /// The member as an integer in 0..2^53-1; none when absent or null. A non-number throws
    /// JsonViolation (key + " is not a number"); a number that is not a plain decimal integer in
    /// that range throws JsonViolation (key + " is not an integer in range").
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const;
    /// The member's elements; a required field. Absent or null throws JsonViolation ("missing " +
    /// key); any other non-array throws JsonViolation (key + " is not an array").
    [[nodiscard]] const std::vector<JsonValue>& array(std::string_view key) const;

    friend bool operator==(const JsonObject& a, const JsonObject& b);
};

struct JsonArray {
    std::vector<JsonValue> elements;
    friend bool operator==(const JsonArray& a, const JsonArray& b);
};

/// A string with its escapes resolved.
struct JsonText {
    std::string value;
    friend bool operator==(const JsonText&, const JsonText&) = default;
};

/// A number exactly as it stood in the input; the reader never converts it.
struct JsonNumber {
    std::string literal;
    friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};

struct JsonBool {
    bool value = false;
    friend bool operator==(const JsonBool&, const JsonBool&) = default;
};

struct JsonNull {
    friend bool operator==(const JsonNull&, const JsonNull&) = default;
};

class JsonValue {
public:
    using Object = JsonObject;
    using Array = JsonArray;
    using Text = JsonText;
    using Number = JsonNumber;
    using Bool = JsonBool;
    using Null = JsonNull;
    using Variant = std::variant<Object, Array, Text, Number, Bool, Null>;

    // Defined below JsonMember: an object's destructor needs the complete member type.
    JsonValue();
    JsonValue(Object value);  // NOLINT(google-explicit-constructor)
    JsonValue(Array value);   // NOLINT(google-explicit-constructor)
    JsonValue(Text value);    // NOLINT(google-explicit-constructor)
    JsonValue(Number value);  // NOLINT(google-explicit-constructor)
    JsonValue(Bool value);    // NOLINT(google-explicit-constructor)
    JsonValue(Null value);    // NOLINT(google-explicit-constructor)

    [[nodiscard]] const Variant& variant() const noexcept { return variant_; }
    [[nodiscard]] Variant& variant() noexcept { return variant_; }

    template <class T>
    [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<T>(variant_);
    }
    /// The value as `T`, or nullptr when it is another kind.
    template <class T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&variant_);
    }

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    Variant variant_;
};

struct JsonMember {
    std::string key;
    JsonValue value;
    friend bool operator==(const JsonMember& a, const JsonMember& b);
};

inline JsonValue::JsonValue() : variant_(Null{}) {}
inline JsonValue::JsonValue(Object value) : variant_(std::move(value)) {}
inline JsonValue::JsonValue(Array value) : variant_(std::move(value)) {}
inline JsonValue::JsonValue(Text value) : variant_(std::move(value)) {}
inline JsonValue::JsonValue(Number value) : variant_(std::move(value)) {}
inline JsonValue::JsonValue(Bool value) : variant_(value) {}
inline JsonValue::JsonValue(Null value) : variant_(value) {}

}  // namespace twn::core::protocol::json
