#pragma once
// A stored row described once, as a list of its fields: each names its key and its member, and
// both the writing and the reading of the row follow from that one list.

#include "shared/storage/StoredJson.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace twn::shared::storage {

/// How one member of `Row` is written to and read from its object.
template <class Row>
struct JsonField {
    std::function<void(JsonWriter&, const Row&)> write;
    std::function<void(const JsonReader&, Row&)> read;
};

namespace fields {

inline void put(JsonWriter& out, std::string_view key, const std::string& value) {
    out.string(key, value);
}
inline void put(JsonWriter& out, std::string_view key, const std::optional<std::string>& value) {
    out.optionalString(key, value);
}
inline void put(JsonWriter& out, std::string_view key, bool value) {
    out.boolean(key, value);
}
inline void put(JsonWriter& out, std::string_view key, std::int64_t value) {
    out.integer(key, value);
}
inline void put(JsonWriter& out, std::string_view key, const std::optional<std::int64_t>& value) {
    out.optionalInteger(key, value);
}

inline void get(const JsonReader& in, std::string_view key, std::string& value) {
    value = in.string(key);
}
inline void get(const JsonReader& in, std::string_view key, std::optional<std::string>& value) {
    value = in.optionalString(key);
}
inline void get(const JsonReader& in, std::string_view key, bool& value) {
    value = in.boolean(key);
}
inline void get(const JsonReader& in, std::string_view key, std::int64_t& value) {
    value = in.integer(key);
}
inline void get(const JsonReader& in, std::string_view key, std::optional<std::int64_t>& value) {
    value = in.optionalInteger(key);
}

}  // namespace fields

/// A member that is always written; a text, Boolean or integer must be present when read, an
/// optional one may be absent or null. `key` must outlive the field (a literal does).
template <class Row, class Value>
[[nodiscard]] JsonField<Row> field(std::string_view key, Value Row::*member) {
    return {
        [key, member](JsonWriter& out, const Row& row) { fields::put(out, key, row.*member); },
        [key, member](const JsonReader& in, Row& row) { fields::get(in, key, row.*member); },
    };
}

/// A Boolean or integer that is left out while it equals its value in a default `Row`, and reads as
/// that value when absent.
template <class Row, class Value>
[[nodiscard]] JsonField<Row> defaultedField(std::string_view key, Value Row::*member) {
    const Value fallback = Row{}.*member;
    return {
        [key, member, fallback](JsonWriter& out, const Row& row) {
            if constexpr (std::is_same_v<Value, bool>) {
                out.boolean(key, row.*member, fallback);
            } else {
                out.integer(key, row.*member, fallback);
            }
        },
        [key, member, fallback](const JsonReader& in, Row& row) {
            if constexpr (std::is_same_v<Value, bool>) {
                row.*member = in.boolean(key, fallback);
            } else {
                row.*member = in.integer(key, fallback);
            }
        },
    };
}

/// An array of nested rows that must be present, each written and read by `item`.
template <class Row, class Item>
[[nodiscard]] JsonField<Row> listField(std::string_view key, std::vector<Item> Row::*member,
                                       JsonSerializer<Item> item) {
    auto encodeItem = item.encode;
    auto decodeItem = item.decode;
    return {
        [key, member, encodeItem](JsonWriter& out, const Row& row) {
            Json array = Json::array();
            for (const Item& element : row.*member) array.push_back(encodeItem(element));
            out.array(key, std::move(array));
        },
        [key, member, decodeItem](const JsonReader& in, Row& row) {
            auto& items = row.*member;
            items.clear();
            for (const Json& element : in.array(key)) items.push_back(decodeItem(element));
        },
    };
}

/// One object per row, its keys in the order of `fields`.
template <class Row>
[[nodiscard]] JsonSerializer<Row> objectSerializer(std::vector<JsonField<Row>> fields) {
    return {
        [fields](const Row& row) {
            JsonWriter out;
            for (const auto& field : fields) field.write(out, row);
            return out.take();
        },
        [fields](const Json& value) {
            const JsonReader in(value);
            Row row;
            for (const auto& field : fields) field.read(in, row);
            return row;
        },
    };
}

}  // namespace twn::shared::storage
