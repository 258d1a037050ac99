#pragma once
// The incoming direction of a secure channel: opens each record under the direction's transport key
// with the number of records opened so far as its nonce, so a replayed, dropped or reordered record
// does not authenticate.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/crypto/AesGcm.hpp"

namespace twn::core::channel {

class RecordOpener {
public:
    /// `counter` is the number of records already opened under this key (0 for a new channel).
    explicit RecordOpener(std::unique_ptr<crypto::AesGcm> aead, std::uint64_t counter = 0);

    /// Opens `body` (ciphertext followed by tag) in place, with the 4 header bytes as associated data.
    /// On success `body` becomes the plaintext and the counter moves on; on failure `body` holds only
    /// zeros and the counter stays. At the limit throws std::logic_error("record counter exhausted").
    [[nodiscard]] bool open(std::span<const std::uint8_t> header, std::vector<std::uint8_t>& body);

    [[nodiscard]] std::uint64_t counter() const { return counter_; }

private:
    std::unique_ptr<crypto::AesGcm> aead_;
    std::uint64_t counter_;
};

}  // namespace twn::core::channel
