#pragma once
// The outgoing direction of a secure channel: seals each record under the direction's transport key
// with the next record counter as its nonce.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/crypto/AesGcm.hpp"
#include "core/protocol/RecordType.hpp"

namespace twn::core::channel {

class RecordSealer {
public:
    /// Records per direction: numbered 0 to COUNTER_LIMIT - 1.
    static constexpr std::uint64_t COUNTER_LIMIT = 4294967295ULL;

    /// `counter` is the number of records already sealed under this key (0 for a new channel).
    explicit RecordSealer(std::unique_ptr<crypto::AesGcm> aead, std::uint64_t counter = 0);

    /// Bytes on the wire of a record with `plaintextSize` bytes of plaintext: header, ciphertext, tag.
    [[nodiscard]] static std::size_t recordSize(std::size_t plaintextSize);

    /// Writes the whole record as it goes on the wire into `record` (exactly recordSize bytes): the
    /// 4-byte header, then the ciphertext and tag of `plaintext`, authenticated together with that
    /// header. Uses up a counter value even when sealing fails. At the limit throws
    /// std::logic_error("record counter exhausted").
    void seal(protocol::RecordType type, std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> record);
    /// The same into a new array.
    [[nodiscard]] std::vector<std::uint8_t> seal(protocol::RecordType type, std::span<const std::uint8_t> plaintext);

    [[nodiscard]] std::uint64_t counter() const { return counter_; }

private:
    std::unique_ptr<crypto::AesGcm> aead_;
    std::uint64_t counter_;
};

}  // namespace twn::core::channel
