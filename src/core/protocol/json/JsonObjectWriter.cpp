/*
 * Produces compact JSON text. writeJsonString quotes strings and repairs bad UTF-8, and
 * JsonObjectWriter places commas and keys through key(), which every member writer calls first so
 * that first_ decides the separator.
 */
#include "core/protocol/json/JsonObjectWriter.hpp"

#include <charconv>
#include <stdexcept>

#include "core/protocol/Hex.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/json/Utf8Sequence.hpp"

namespace twn::core::protocol::json {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace

void writeJsonString(std::string& buffer, std::string_view text) {
    buffer.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs no escape and no repair in one go.
        std::size_t run = i;
        while (run < text.size()) {
            const auto byte = static_cast<unsigned char>(text[run]);
            // The run stops at any byte that needs an escape or a UTF-8 check; printable ASCII is
            // copied untouched.
            if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) break;
            ++run;
        }
        buffer.append(text, i, run - i);
        i = run;
        if (i == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            // A positive result is the length of a well-formed sequence, which is copied as is. A
            // negative result is the byte count of an ill-formed subpart, which is replaced by one
            // U+FFFD.
            const int length = utf8SequenceLength(bytes + i, bytes + text.size());
            if (length > 0) {
                buffer.append(text, i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
            } else {
                buffer.append(REPLACEMENT_CHARACTER);
                i += static_cast<std::size_t>(-length);
            }
            continue;
        }
        // The index moves past this byte first, so each case below only appends its escape.
        ++i;
        switch (byte) {
            case '"':
                buffer.append("\\\"");
                break;
            case '\\':
                buffer.append("\\\\");
                break;
            case '\b':
                buffer.append("\\b");
                break;
            case '\t':
                buffer.append("\\t");
                break;
            case '\n':
                buffer.append("\\n");
                break;
            case '\f':
                buffer.append("\\f");
                break;
            case '\r':
                buffer.append("\\r");
                break;
            default: {
                buffer.append("\\u00");
                appendLowercaseHex(buffer, std::span(&byte, 1));
            }
        }
    }
    buffer.push_back('"');
}

void JsonObjectWriter::key(std::string_view name) {
    if (!first_) buffer_->push_back(',');
    first_ = false;
    writeJsonString(*buffer_, name);
    buffer_->push_back(':');
}

void JsonObjectWriter::string(std::string_view name, std::string_view text) {
    key(name);
    writeJsonString(*buffer_, text);
}

void JsonObjectWriter::integer(std::string_view name, std::int64_t value) {
    // The range is checked before key(), so a rejected value leaves the buffer untouched, with no
    // dangling key or comma.
    if (value < 0 || value > ProtocolLimits::MAX_SAFE_INTEGER) {
        std::string message(name);
        message.append(" is outside the range JSON can carry safely");
        throw std::invalid_argument(message);
    }
    key(name);
    // The range check keeps the number to at most 16 digits, well inside this array.
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    buffer_->append(digits, result.ptr);
}

}  // namespace twn::core::protocol::json
