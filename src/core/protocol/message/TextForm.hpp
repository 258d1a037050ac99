/*
 * Builds the pieces of the diagnostic text forms. An optional string or integer reads as its
 * value, or as the word "none" when empty. listForm joins the text that a describe callback gives
 * for each element into "[a, b]".
 */
#pragma once
// Pieces of the diagnostic text forms "Name(field=value, ...)" shared by the message values.

#include <cstdint>
#include <optional>
#include <string>

namespace twn::core::protocol::message {

[[nodiscard]] inline std::string textForm(const std::optional<std::string>& value) {
    return value ? *value : std::string("none");
}

[[nodiscard]] inline std::string textForm(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("none");
}

template <typename Range, typename Describe>
[[nodiscard]] std::string listForm(const Range& values, Describe describe) {
    // An empty range gives "[]". The first flag keeps a ", " from coming before the first element.
    std::string text = "[";
    bool first = true;
    for (const auto& value : values) {
        if (!first) text += ", ";
        first = false;
        text += describe(value);
    }
    return text + "]";
}

}  // namespace twn::core::protocol::message
