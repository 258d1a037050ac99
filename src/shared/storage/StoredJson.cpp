#include "shared/storage/StoredJson.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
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

using Bytes = std::vector<std::uint8_t>;

// The library's own writer decodes every byte of a text through its UTF-8 automaton and copies
// the result twice; the documents are mostly long texts (a stored offer is one), and that was most
// of the time a save of a large document took. This writes the same bytes: a well-formed text is
// escaped straight into the output, and only an ill-formed one (rare: a name from a file system
// that is not UTF-8) goes through the library for its replacement characters.

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

bool isContinuation(std::uint8_t byte, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return byte >= low && byte <= high;
}

/// Well-formed as Unicode defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool wellFormedUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        // Eight ASCII bytes at a time: most of a document is ASCII.
        if (size - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += sizeof word;
                continue;
            }
        }
        const std::uint8_t lead = bytes[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - at < length || !isContinuation(bytes[at + 1], low, high)) return false;
        for (std::size_t next = 2; next < length; ++next) {
            if (!isContinuation(bytes[at + next])) return false;
        }
        at += length;
    }
    return true;
}

// What a byte of a well-formed text becomes: itself (0), a two-character escape, or "\\u00XX" (6).
constexpr std::array<char, 256> ESCAPES = [] {
    std::array<char, 256> escapes{};
    for (int byte = 0; byte < 0x20; ++byte) escapes[byte] = 'u';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    escapes['\b'] = 'b';
    escapes['\t'] = 't';
    escapes['\n'] = 'n';
    escapes['\f'] = 'f';
    escapes['\r'] = 'r';
    return escapes;
}();

void appendText(Bytes& out, const std::string& text) {
    if (!wellFormedUtf8(text)) {
        append(out, Json(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
        return;
    }
    // Measured first and written in place: a stored offer has a quote every few bytes, and
    // appending the runs between them one by one cost more than the escaping.
    std::size_t size = text.size() + 2;
    for (const char c : text) {
        const char escape = ESCAPES[static_cast<std::uint8_t>(c)];
        if (escape != 0) size += escape == 'u' ? 5 : 1;
    }
    const std::size_t start = out.size();
    out.resize(start + size);
    std::uint8_t* at = out.data() + start;
    *at++ = '"';
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        const char escape = ESCAPES[byte];
        if (escape == 0) {
            *at++ = byte;
            continue;
        }
        *at++ = '\\';
        *at++ = static_cast<std::uint8_t>(escape);
        if (escape == 'u') {
            static constexpr char HEX[] = "0123456789abcdef";
            *at++ = '0';
            *at++ = '0';
            *at++ = static_cast<std::uint8_t>(HEX[byte >> 4]);
            *at++ = static_cast<std::uint8_t>(HEX[byte & 0xF]);
        }
    }
    *at = '"';
}

template <class Integer>
void appendInteger(Bytes& out, Integer value) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    append(out, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

void appendCompact(Bytes& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (member != value.begin()) out.push_back(',');
                appendText(out, member.key());
                out.push_back(':');
                appendCompact(out, member.value());
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            out.push_back('[');
            for (auto element = value.begin(); element != value.end(); ++element) {
                if (element != value.begin()) out.push_back(',');
                appendCompact(out, *element);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            appendText(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            append(out, value.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::null:
            append(out, "null");
            return;
        case Json::value_t::number_integer:
            appendInteger(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            appendInteger(out, value.get<std::uint64_t>());
            return;
        default:
            // Floats and the rest, which no document stores: the library's own form.
            append(out, value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
            return;
    }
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
    Bytes bytes;
    appendCompact(bytes, value);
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
