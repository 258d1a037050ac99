/*
 * Decrypts incoming records in place, using the count of records opened so far as the nonce, so
 * each record authenticates only in its exact place in the stream.
 */
#include "core/channel/RecordOpener.hpp"

#include <stdexcept>

#include "core/channel/Nonce.hpp"
#include "core/channel/RecordSealer.hpp"

namespace twn::core::channel {

RecordOpener::RecordOpener(std::unique_ptr<crypto::AesGcm> aead, std::uint64_t counter)
    : aead_(std::move(aead)), counter_(counter) {
    if (!aead_) throw std::invalid_argument("a cipher is required");
}

bool RecordOpener::open(std::span<const std::uint8_t> header, std::vector<std::uint8_t>& body) {
    if (counter_ >= RecordSealer::COUNTER_LIMIT) throw std::logic_error("record counter exhausted");
    constexpr std::size_t tagSize = crypto::AesGcm::TAG_SIZE;
    // A body shorter than the tag cannot hold a valid record, so it is rejected with the counter
    // unchanged.
    if (body.size() < tagSize) return false;
    const std::span<std::uint8_t> plaintext(body.data(), body.size() - tagSize);
    if (!aead_->openInto(nonce(counter_), header, body, plaintext)) return false;
    // Only a successful open moves the counter, so after a rejected record the next one is still
    // expected under the same nonce.
    ++counter_;
    body.resize(plaintext.size());
    return true;
}

}  // namespace twn::core::channel
