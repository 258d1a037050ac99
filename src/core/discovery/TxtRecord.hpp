#pragma once
// The wire form of DNS-SD TXT records: entries of one length byte and "key=value". Encoding checks
// our own entries; decoding reads whatever the network sends and never fails.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/discovery/ResolvedService.hpp"

namespace twn::core::discovery {

class TxtRecord {
public:
    /// An entry's bytes (key, "=", value) must fit one length byte.
    static constexpr std::size_t MAX_ENTRY_SIZE = 255;

    /// The record of `entries` in their order. Throws std::invalid_argument "not a TXT key: \"k\"" for
    /// an empty key or one holding "=", and "TXT entry \"k\" is too long" for an entry over 255 bytes;
    /// nothing is returned then.
    [[nodiscard]] static std::vector<std::uint8_t> encode(const TxtPairs& entries);
    /// The (key, value) pairs in record order. A truncated entry ends the record; an entry without
    /// "=" is a key with the empty value; an entry with an empty key is skipped; ill-formed UTF-8
    /// becomes U+FFFD.
    [[nodiscard]] static TxtPairs decode(std::span<const std::uint8_t> record);

    TxtRecord() = delete;
};

}  // namespace twn::core::discovery
