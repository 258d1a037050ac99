#pragma once
// The outgoing direction of a secure channel: seals each record under the direction's transport key
// with the next record counter as its nonce.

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

    /// The whole record as it goes on the wire: the 4-byte header, then the ciphertext and tag of
    /// `plaintext`, authenticated together with that header. Uses up a counter value even when sealing
    /// fails. At the limit throws std::logic_error("record counter exhausted").
    [[nodiscard]] std::vector<std::uint8_t> seal(protocol::RecordType type, std::span<const std::uint8_t> plaintext);

    [[nodiscard]] std::uint64_t counter() const { return counter_; }

private:
    std::unique_ptr<crypto::AesGcm> aead_;
    std::uint64_t counter_;
};

}  // namespace twn::core::channel
