/*
 * Encrypts outgoing records: writes the 4-byte header, then seals the plaintext under the next
 * counter value with that header as associated data. The vector overload sizes a buffer with
 * recordSize and fills it through the span overload.
 */
#include "core/channel/RecordSealer.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/channel/Nonce.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/RecordHeader.hpp"

namespace twn::core::channel {

// The record format reserves room for the tag of the cipher that seals it.
static_assert(crypto::AesGcm::TAG_SIZE == static_cast<std::size_t>(protocol::ProtocolLimits::TAG_SIZE));

RecordSealer::RecordSealer(std::unique_ptr<crypto::AesGcm> aead, std::uint64_t counter)
    : aead_(std::move(aead)), counter_(counter) {
    if (!aead_) throw std::invalid_argument("a cipher is required");
}

std::size_t RecordSealer::recordSize(std::size_t plaintextSize) {
    // For example, 100 bytes of plaintext make a record of 4 + 100 + 16 = 120 bytes.
    return protocol::RecordHeader::SIZE + plaintextSize + crypto::AesGcm::TAG_SIZE;
}

void RecordSealer::seal(protocol::RecordType type, std::span<const std::uint8_t> plaintext,
                        std::span<std::uint8_t> record) {
    if (counter_ >= COUNTER_LIMIT) throw std::logic_error("record counter exhausted");
    if (record.size() != recordSize(plaintext.size())) throw std::invalid_argument("record buffer size");
    // The header's length counts ciphertext plus tag but not the header itself, so 116 in that
    // example.
    const protocol::RecordHeader header(type, static_cast<std::int32_t>(record.size() - protocol::RecordHeader::SIZE));
    const auto headerBytes = header.encode();
    std::copy(headerBytes.begin(), headerBytes.end(), record.begin());
    const auto iv = nonce(counter_);
    // The counter moves before sealing, so even a failed seal uses up its nonce and no value is
    // ever sealed twice.
    ++counter_;
    aead_->sealInto(iv, headerBytes, plaintext, record.subspan(headerBytes.size()));
}

std::vector<std::uint8_t> RecordSealer::seal(protocol::RecordType type, std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> record(recordSize(plaintext.size()));
    seal(type, plaintext, record);
    return record;
}

}  // namespace twn::core::channel
