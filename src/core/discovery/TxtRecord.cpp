/*
 * Converts TXT entries to and from their wire form, where each entry is one length byte followed
 * by key, "=" and value. Encoding checks every entry before it writes any byte. Decoding walks the
 * length bytes and keeps whatever it can read.
 */
#include "core/discovery/TxtRecord.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/protocol/text/Unicode.hpp"

namespace twn::core::discovery {

std::vector<std::uint8_t> TxtRecord::encode(const TxtPairs& entries) {
    // The first pass only checks and sizes the entries, so a throw leaves nothing half-built and
    // the reserve below is exact.
    std::size_t total = 0;
    for (const auto& [key, value] : entries) {
        if (key.empty() || key.find('=') != std::string::npos) {
            throw std::invalid_argument("not a TXT key: \"" + key + "\"");
        }
        const std::size_t size = key.size() + 1 + value.size();
        // A key "id" with a 253-byte value makes 2 + 1 + 253 = 256, which is rejected.
        if (size > MAX_ENTRY_SIZE) throw std::invalid_argument("TXT entry \"" + key + "\" is too long");
        total += 1 + size;
    }
    std::vector<std::uint8_t> record;
    record.reserve(total);
    for (const auto& [key, value] : entries) {
        record.push_back(static_cast<std::uint8_t>(key.size() + 1 + value.size()));
        record.insert(record.end(), key.begin(), key.end());
        record.push_back('=');
        record.insert(record.end(), value.begin(), value.end());
    }
    return record;
}

TxtPairs TxtRecord::decode(std::span<const std::uint8_t> record) {
    using protocol::text::Unicode;
    TxtPairs pairs;
    std::size_t position = 0;
    while (position < record.size()) {
        const std::size_t length = record[position];
        // Written as a remainder so the sum cannot overflow; the loop condition keeps the
        // subtraction from going below zero.
        if (length > record.size() - position - 1) break;
        const std::string_view entry(reinterpret_cast<const char*>(record.data() + position + 1), length);
        position += 1 + length;
        const std::size_t equals = entry.find('=');
        const std::string_view key = entry.substr(0, equals);
        if (key.empty()) continue;
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
        pairs.emplace_back(Unicode::wellFormed(key), Unicode::wellFormed(value));
    }
    return pairs;
}

}  // namespace twn::core::discovery
