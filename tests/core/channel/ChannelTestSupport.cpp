/*
 * Builds pairs of SecureChannel over an in-memory PipeConnection for tests. exchange runs a whole
 * Noise XX handshake with fixed keys to get each side's transport keys and the peer it learnt, and
 * channelOver wraps one pipe end with a sealer and an opener keyed for its direction.
 * makeChannelPair turns both ends into channels, while makeChannelAndPeer leaves the responder end
 * as a RawPeer that seals and opens records directly.
 */
#include "core/channel/ChannelTestSupport.hpp"

#include <algorithm>

#include "core/channel/ConnectionReader.hpp"
#include "core/channel/NoiseXx.hpp"
#include "core/channel/Peer.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"

namespace twn::test {

namespace {

using namespace core::channel;
using Bytes = std::vector<std::uint8_t>;

struct Exchanged {
    TransportKeys initiatorKeys;
    TransportKeys responderKeys;
    Peer initiatorPeer;  // what the initiator learnt: the responder
    Peer responderPeer;
};

Exchanged exchange(const core::crypto::CryptoProvider& crypto) {
    // Fixed key bytes make every run derive the same keys; each public key comes from its private
    // key through x25519.
    const Bytes initStatic(32, 0x21), initEphemeral(32, 0x42), respStatic(32, 0x63), respEphemeral(32, 0x84);
    const Bytes prologue{'t', 'e', 's', 't'};
    NoiseXx initiator(crypto, initStatic, crypto.x25519PublicKey(initStatic), initEphemeral, prologue);
    NoiseXx responder(crypto, respStatic, crypto.x25519PublicKey(respStatic), respEphemeral, prologue);
    (void)responderRead1(responder, initiatorWrite1(initiator, NoiseXx::EMPTY_PAYLOAD));
    (void)initiatorRead2(initiator, responderWrite2(responder, NoiseXx::EMPTY_PAYLOAD));
    (void)responderRead3(responder, initiatorWrite3(initiator, NoiseXx::EMPTY_PAYLOAD));
    // Split and remote static keys are taken after all three messages, when both sides have learnt
    // the other's static key; initiatorPeer is built from the responder's key.
    Exchanged result{initiator.split(), responder.split(), Peer::fromPublicKey(crypto, *initiator.remoteStatic()),
                     Peer::fromPublicKey(crypto, *responder.remoteStatic())};
    // The state is wiped only after result holds everything taken from it.
    initiator.wipe();
    responder.wipe();
    return result;
}

std::unique_ptr<SecureChannel> channelOver(const core::crypto::CryptoProvider& crypto,
                                           std::shared_ptr<PipeConnection> end, const TransportKeys& keys,
                                           bool initiator, Peer peer, const ChannelSetup& setup) {
    // The initiator seals with initiatorToResponder and the responder opens with it, and the other
    // key serves the reverse direction, so each sealer matches the other side's opener.
    const auto& sendKey = initiator ? keys.initiatorToResponder : keys.responderToInitiator;
    const auto& receiveKey = initiator ? keys.responderToInitiator : keys.initiatorToResponder;
    ConnectionReader reader(end);
    // The sealer's record count starts at this side's recordsSent and the opener's at the other
    // side's; likewise the first size is this side's maximum record and the second the peer's.
    SecureChannel::Established established{
        end,
        std::move(reader),
        RecordSealer(crypto.aesGcm(sendKey.span()),
                     initiator ? setup.initiatorRecordsSent : setup.responderRecordsSent),
        RecordOpener(crypto.aesGcm(receiveKey.span()),
                     initiator ? setup.responderRecordsSent : setup.initiatorRecordsSent),
        std::move(peer),
        keys.handshakeHash,
        static_cast<std::size_t>(initiator ? setup.initiatorMaxRecord : setup.responderMaxRecord),
        static_cast<std::size_t>(initiator ? setup.responderMaxRecord : setup.initiatorMaxRecord),
    };
    return SecureChannel::fromHandshake(std::move(established));
}

}  // namespace

const core::crypto::CryptoProvider& realCrypto() {
    return core::crypto::platformCryptoProvider();
}

ChannelPair makeChannelPair(const core::crypto::CryptoProvider& crypto, const ChannelSetup& setup) {
    // Two connected ends share setup.pipeCapacity; a always becomes the initiator and b the
    // responder.
    auto [a, b] = PipeConnection::makePair(setup.pipeCapacity);
    Exchanged keys = exchange(crypto);
    ChannelPair pair;
    pair.initiatorEnd = a;
    pair.responderEnd = b;
    pair.initiator = channelOver(crypto, a, keys.initiatorKeys, true, keys.initiatorPeer, setup);
    pair.responder = channelOver(crypto, b, keys.responderKeys, false, keys.responderPeer, setup);
    return pair;
}

ChannelAndPeer makeChannelAndPeer(const core::crypto::CryptoProvider& crypto, const ChannelSetup& setup) {
    auto [a, b] = PipeConnection::makePair(setup.pipeCapacity);
    Exchanged keys = exchange(crypto);
    auto channel = channelOver(crypto, a, keys.initiatorKeys, true, keys.initiatorPeer, setup);
    // The raw peer uses the responder's keys, sealing with responderToInitiator and opening with
    // initiatorToResponder, just as a responder channel would.
    RawPeer peer{
        b, RecordSealer(crypto.aesGcm(keys.responderKeys.responderToInitiator.span()), setup.responderRecordsSent),
        RecordOpener(crypto.aesGcm(keys.responderKeys.initiatorToResponder.span()), setup.initiatorRecordsSent)};
    // The initiator's end a is returned too, so tests can observe its connection state.
    return ChannelAndPeer{a, std::move(channel), std::move(peer)};
}

}  // namespace twn::test
