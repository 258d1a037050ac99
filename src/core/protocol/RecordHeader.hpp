#pragma once
// The 4 bytes in front of every encrypted record: the record's type and the length of the
// ciphertext that follows, tag included.

#include "core/protocol/RecordType.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace twn::core::protocol {

class RecordHeader {
public:
    static constexpr std::size_t SIZE = 4;
    static constexpr std::int32_t MAX_CIPHERTEXT_LENGTH = 0xFFFFFF;

    /// Throws std::invalid_argument("length does not fit in 3 bytes") unless
    /// 0 <= ciphertextLength <= MAX_CIPHERTEXT_LENGTH.
    constexpr RecordHeader(RecordType type, std::int32_t ciphertextLength)
        : type_(type), ciphertextLength_(ciphertextLength) {
        if (ciphertextLength < 0 || ciphertextLength > MAX_CIPHERTEXT_LENGTH) {
            throw std::invalid_argument("length does not fit in 3 bytes");
        }
    }

    [[nodiscard]] constexpr RecordType type() const { return type_; }
    [[nodiscard]] constexpr std::int32_t ciphertextLength() const { return ciphertextLength_; }

    /// The wire form: the type's code, then the length as 24-bit big-endian.
    [[nodiscard]] std::array<std::uint8_t, SIZE> encode() const;
    /// The header of exactly 4 bytes with a known type and a length inside that type's window
    /// (Control 18..262160, Data 17..readerMaxRecord + 16, Ping 16); none for anything else.
    /// `readerMaxRecord` is the largest Data plaintext the reading side announced.
    [[nodiscard]] static std::optional<RecordHeader> decode(std::span<const std::uint8_t> bytes,
                                                            std::int32_t readerMaxRecord);

    friend bool operator==(const RecordHeader&, const RecordHeader&) = default;

private:
    RecordType type_;
    std::int32_t ciphertextLength_;
};

/// "RecordHeader(type=Data, ciphertextLength=65552)".
[[nodiscard]] std::string toString(const RecordHeader& header);

}  // namespace twn::core::protocol
