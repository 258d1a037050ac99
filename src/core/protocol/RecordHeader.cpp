/*
 * Frames a record's type and ciphertext length as 4 bytes. decode accepts a length only inside the
 * window that windowOf derives from the type and the reader's announced maxRecord, which is the
 * smallest and largest ciphertext that type may have with the tag added.
 */
#include "core/protocol/RecordHeader.hpp"

#include "core/protocol/ProtocolLimits.hpp"

namespace twn::core::protocol {

namespace {

struct Window {
    std::int64_t smallest;
    std::int64_t largest;
};

// Computed in 64 bits so that no announced maxRecord, however large, can wrap the upper end.
Window windowOf(RecordType type, std::int32_t readerMaxRecord) {
    constexpr std::int64_t tag = ProtocolLimits::TAG_SIZE;
    switch (type) {
        case RecordType::Control:
            // Control needs at least 2 plaintext bytes, Data at least 1, and Ping carries only the
            // 16-byte tag, so Control spans 18..262160.
            return {2 + tag, std::int64_t{ProtocolLimits::MAX_CONTROL_PLAINTEXT} + tag};
        case RecordType::Data:
            return {1 + tag, std::int64_t{readerMaxRecord} + tag};
        case RecordType::Ping:
            return {tag, tag};
    }
    // This is an empty window, smallest above largest, so decode rejects every length for a value
    // outside the enumeration.
    return {1, 0};
}

}  // namespace

std::array<std::uint8_t, RecordHeader::SIZE> RecordHeader::encode() const {
    const auto length = static_cast<std::uint32_t>(ciphertextLength_);
    // The length is written big-endian in 24 bits after the type code, so 65552 encodes as 0x01
    // 0x00 0x10.
    return {static_cast<std::uint8_t>(code(type_)), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::optional<RecordHeader> RecordHeader::decode(std::span<const std::uint8_t> bytes, std::int32_t readerMaxRecord) {
    if (bytes.size() != SIZE) return std::nullopt;
    const auto type = recordTypeOfCode(bytes[0]);
    if (!type) return std::nullopt;
    const std::int32_t length = bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    const Window window = windowOf(*type, readerMaxRecord);
    if (length < window.smallest || length > window.largest) return std::nullopt;
    return RecordHeader(*type, length);
}

std::string toString(const RecordHeader& header) {
    return "RecordHeader(type=" + std::string(toString(header.type())) +
           ", ciphertextLength=" + std::to_string(header.ciphertextLength()) + ")";
}

}  // namespace twn::core::protocol
