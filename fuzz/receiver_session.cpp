// A receiver session after a real handshake and an accepted offer, fed arbitrary sealed records by
// the sender. The first 4 bytes choose the offer (three files of 0..63 bytes) and whether item 0 is
// held in part. Then steps, each a tag byte and a 2-byte length: 0 a Control record with any
// plaintext, 1 a Data record, 2 a Ping, 3 a well-formed Item, ItemDone, Pause or Resume built from
// the step's bytes, 4 virtual time moving by up to 255 s. The session must end, end its transfer
// exactly once, and never make the transfer hold more than an item's offered size, store an item
// twice, or break any other rule of the transfer's contract.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/receiver/ReceiverSession.hpp"
#include "support/MemoryInboundTransfer.hpp"
#include "support/ScriptedAdmission.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace twn;
namespace message = core::protocol::message;
using core::receiver::ReceiverSession;

message::ControlMessage builtMessage(std::span<const std::uint8_t> bytes) {
    const std::uint8_t kind = bytes.empty() ? 0 : bytes[0] % 4;
    const std::int32_t index = bytes.size() > 1 ? bytes[1] % 4 : 0;
    const std::int64_t offset = bytes.size() > 2 ? bytes[2] % 8 : 0;
    switch (kind) {
        case 0:
            return message::Item{index, offset};
        case 1:
            return message::ItemDone{index};
        case 2:
            return message::Pause{};
        default:
            return message::Resume{};
    }
}

/// Runs one step of the sender; false once the session no longer listens.
bool step(test::TestLoop& loop, test::ScriptedPeer& peer, std::uint8_t tag, std::span<const std::uint8_t> bytes) {
    try {
        switch (tag % 5) {
            case 0:
                if (bytes.size() < 2) return true;
                peer.sendControlText(std::string(bytes.begin(), bytes.end()));
                return true;
            case 1:
                if (bytes.empty()) return true;
                peer.sendData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                return true;
            case 2:
                peer.sendPing();
                return true;
            case 3:
                peer.send(builtMessage(bytes));
                return true;
            default:
                loop.advance(std::chrono::seconds(bytes.empty() ? 1 : bytes[0]));
                return true;
        }
    } catch (const std::exception&) {
        return false;  // the session closed the connection; the peer's write failed
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    test::TestLoop loop;
    test::ScriptedPeer::Options options;
    options.role = test::ScriptedPeer::Role::Initiator;
    options.pipeCapacity = 1 << 20;
    test::ScriptedPeer peer(loop, options);
    auto admission = std::make_shared<test::ScriptedAdmission>();

    message::Offer offer{*message::TransferId::parse(std::string(32, 'f')), {}};
    for (int i = 0; i < 3; ++i) {
        offer.items.push_back(
            message::OfferItem{message::ItemKind::File, data[i] % 64, "f", std::nullopt, std::nullopt});
    }
    auto transfer = std::make_shared<test::MemoryInboundTransfer>(offer);
    if (data[3] % 2 == 1 && offer.items[0].size > 1) {
        transfer->holdAlready({message::HeldPartial{0, offer.items[0].size / 2, std::string(64, 'a')}});
    }
    admission->answerNow(core::admission::Decision::Accept{transfer});

    peer.startHandshake();
    auto accepting = loop.start(ReceiverSession::accept(
        peer.ourEnd(), core::crypto::platformCryptoProvider(), peer.ourIdentity(), test::deviceHello("Us"), admission,
        loop.clock, ReceiverSession::OFFER_TIMEOUT, [](std::exception_ptr) {}));
    peer.requireEstablished();
    loop.finish(accepting);
    auto session = std::get<ReceiverSession::Ready>(accepting.result()).session;
    auto running = loop.start(session->run());
    peer.send(offer);
    (void)peer.expect<message::Accept>();

    std::size_t at = 4;
    bool listening = true;
    while (listening && at + 3 <= size) {
        const std::uint8_t tag = data[at];
        std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        listening = step(loop, peer, tag, std::span<const std::uint8_t>(data + at, length));
        at += length;
    }
    try {
        peer.endOutput();
    } catch (const std::exception&) {
    }
    loop.finish(running);
    if (running.failure()) std::abort();  // no input may make the run throw
    if (!transfer->breaches().empty() || transfer->mostOverSize() > 0) std::abort();
    if (transfer->endCount() != 1) std::abort();
    return 0;
}
