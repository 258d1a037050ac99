#pragma once
// Secure channels for tests: a pair whose keys come from a real XX exchange over the message steps,
// or one channel facing a scripted peer that writes raw bytes and seals or opens records itself.
// Tests drive them on a TestLoop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "core/channel/RecordOpener.hpp"
#include "core/channel/RecordSealer.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "support/PipeConnection.hpp"

namespace twn::test {

/// `size` bytes counting up from `first` and wrapping, so that a byte out of place shows.
inline std::vector<std::uint8_t> counting(std::size_t size, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

/// The provider the product runs with: keys and records in these tests are the real ones.
[[nodiscard]] const core::crypto::CryptoProvider& realCrypto();

struct ChannelSetup {
    std::int32_t initiatorMaxRecord = 262144;
    std::int32_t responderMaxRecord = 262144;
    std::size_t pipeCapacity = PipeConnection::DEFAULT_CAPACITY;
    /// Records already sent by each side when the channel starts (to test the counter limits).
    std::uint64_t initiatorRecordsSent = 0;
    std::uint64_t responderRecordsSent = 0;
};

struct ChannelPair {
    std::shared_ptr<PipeConnection> initiatorEnd;
    std::shared_ptr<PipeConnection> responderEnd;
    std::unique_ptr<core::channel::SecureChannel> initiator;
    std::unique_ptr<core::channel::SecureChannel> responder;
};

/// Two channels over a pipe, keyed by an XX exchange between fixed identities.
[[nodiscard]] ChannelPair makeChannelPair(const core::crypto::CryptoProvider& crypto, const ChannelSetup& setup = {});

/// The far side of a channel under test, without a channel of its own: it writes raw bytes and
/// seals the records that the channel opens (and opens the records that the channel seals).
struct RawPeer {
    std::shared_ptr<PipeConnection> end;
    core::channel::RecordSealer sealer;
    core::channel::RecordOpener opener;
};

struct ChannelAndPeer {
    std::shared_ptr<PipeConnection> channelEnd;
    std::unique_ptr<core::channel::SecureChannel> channel;
    RawPeer peer;
};

/// The channel is the initiator of `setup`; the scripted peer plays the responder.
[[nodiscard]] ChannelAndPeer makeChannelAndPeer(const core::crypto::CryptoProvider& crypto,
                                                const ChannelSetup& setup = {});

}  // namespace twn::test
