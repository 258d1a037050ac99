#pragma once
// Writes one compact JSON object (no whitespace, keys in the order written) into a text buffer
// shared with its caller. Every JSON text this system sends is made by encodeJsonObject.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twn::core::protocol::json {

/// Appends `text` to `buffer` as a quoted JSON string. Control characters, quotation mark and
/// backslash are escaped; ill-formed UTF-8 in `text` becomes U+FFFD, one for each maximal
/// ill-formed subpart, so the output is always well-formed UTF-8.
void writeJsonString(std::string& buffer, std::string_view text);

class JsonObjectWriter {
public:
    /// A writer over `buffer` whose next key is its first.
    explicit JsonObjectWriter(std::string& buffer) noexcept : buffer_(&buffer) {}

    /// A comma unless this is the first key, the quoted name, a colon.
    void key(std::string_view name);
    void string(std::string_view name, std::string_view text);
    /// Throws std::invalid_argument (name + " is outside the range JSON can carry safely") and
    /// writes nothing when `value` is outside 0..2^53-1.
    void integer(std::string_view name, std::int64_t value);

    /// An array of objects under `name`: one nested object per item, each written by
    /// `block(JsonObjectWriter&, const Item&)` with a writer of its own over the same buffer.
    template <class Items, class Block>
    void objects(std::string_view name, const Items& items, Block&& block) {
        key(name);
        buffer_->push_back('[');
        bool firstItem = true;
        for (const auto& item : items) {
            if (!firstItem) buffer_->push_back(',');
            firstItem = false;
            JsonObjectWriter nested(*buffer_);
            nested.writeObject([&](JsonObjectWriter& writer) { block(writer, item); });
        }
        buffer_->push_back(']');
    }

    /// "{", `block(*this)`, "}".
    template <class Block>
    void writeObject(Block&& block) {
        buffer_->push_back('{');
        std::forward<Block>(block)(*this);
        buffer_->push_back('}');
    }

    /// The shared buffer, for members the writer has no operation for (Booleans: key() then
    /// "true"/"false"; lists of strings: "[", writeJsonString for each, separated by ",", "]").
    [[nodiscard]] std::string& buffer() noexcept { return *buffer_; }

private:
    std::string* buffer_;
    bool first_ = true;
};

/// The UTF-8 bytes of one object written by `block(JsonObjectWriter&)` into a new buffer.
template <class Block>
[[nodiscard]] std::vector<std::uint8_t> encodeJsonObject(Block&& block) {
    std::string buffer;
    JsonObjectWriter writer(buffer);
    writer.writeObject(std::forward<Block>(block));
    return std::vector<std::uint8_t>(buffer.begin(), buffer.end());
}

}  // namespace twn::core::protocol::json
