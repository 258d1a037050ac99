#include "core/channel/RecordSealer.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/channel/Nonce.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/RecordHeader.hpp"

namespace twn::core::channel {

RecordSealer::RecordSealer(std::unique_ptr<crypto::AesGcm> aead, std::uint64_t counter)
    : aead_(std::move(aead)), counter_(counter) {
    if (!aead_) throw std::invalid_argument("a cipher is required");
}

std::vector<std::uint8_t> RecordSealer::seal(protocol::RecordType type, std::span<const std::uint8_t> plaintext) {
    if (counter_ >= COUNTER_LIMIT) throw std::logic_error("record counter exhausted");
    constexpr auto tagSize = static_cast<std::size_t>(protocol::ProtocolLimits::TAG_SIZE);
    const protocol::RecordHeader header(type, static_cast<std::int32_t>(plaintext.size() + tagSize));
    const auto headerBytes = header.encode();

    // Header and sealed body share one buffer, so the record leaves in a single write.
    std::vector<std::uint8_t> record(headerBytes.size() + plaintext.size() + tagSize);
    std::copy(headerBytes.begin(), headerBytes.end(), record.begin());
    const auto iv = nonce(counter_);
    ++counter_;
    aead_->sealInto(iv, headerBytes, plaintext, std::span(record).subspan(headerBytes.size()));
    return record;
}

}  // namespace twn::core::channel
