// The real sender session against the real receiver session over an in-memory pipe: both run their
// own handshake and conversation, with in-memory sources and an in-memory receiving transfer.

#include "core/channel/DeviceIdentity.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/receiver/ReceiverSession.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SenderSession.hpp"
#include "support/MemoryInboundTransfer.hpp"
#include "support/MemoryItem.hpp"
#include "support/PipeConnection.hpp"
#include "support/ScriptedAdmission.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace twn::core::session {
namespace {

namespace message = protocol::message;

message::Offer offerOf(const std::vector<std::vector<std::uint8_t>>& sources) {
    message::Offer offer{message::TransferId("0123456789abcdef0123456789abcdef"), {}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string name = "f";
        name += std::to_string(i);
        offer.items.push_back(message::OfferItem{message::ItemKind::File, static_cast<std::int64_t>(sources[i].size()),
                                                 std::move(name), std::nullopt, std::nullopt});
    }
    return offer;
}

std::string prefixHash(const std::vector<std::uint8_t>& bytes, std::size_t length) {
    const auto digest = crypto::sha256(crypto::platformCryptoProvider(), std::span(bytes.data(), length));
    return protocol::toLowercaseHex(digest);
}

/// Both sessions over one pipe, the sender's sources in memory, the receiver accepting into
/// `received` at once.
struct SessionPair {
    explicit SessionPair(std::vector<std::vector<std::uint8_t>> bytes) : offer(offerOf(bytes)) {
        std::vector<std::shared_ptr<sender::OutboundItem>> sources;
        for (auto& item : bytes) {
            auto source = std::make_shared<test::MemoryItem>(std::move(item));
            this->sources.push_back(source);
            sources.push_back(source);
        }
        outbound = std::make_shared<sender::OutboundTransfer>(offer, std::move(sources));
        received = std::make_shared<test::MemoryInboundTransfer>(offer);
    }
    SessionPair(const SessionPair&) = delete;
    SessionPair& operator=(const SessionPair&) = delete;
    ~SessionPair() {
        if (sender) sender->closeNow();
        if (receiving.valid() && !receiving.done()) receiving.cancel();
        loop.idle();
        pool.join();
    }

    /// Connects both sides and runs both conversations to their ends.
    void run() {
        const auto& crypto = crypto::platformCryptoProvider();
        auto [senderEnd, receiverEnd] = test::PipeConnection::makePair();
        admission->answerNow(admission::Decision::Accept{received});
        auto report = [this](std::exception_ptr failure) { unexpected.push_back(std::move(failure)); };
        auto accepting = loop.start(receiver::ReceiverSession::accept(
            receiverEnd, crypto, receiverIdentity, test::deviceHello("Receiver"), admission, loop.clock,
            receiver::ReceiverSession::OFFER_TIMEOUT, std::move(report)));
        auto connecting = loop.start(
            sender::SenderSession::connect(senderEnd, crypto, senderIdentity, test::deviceHello("Sender"),
                                           receiverIdentity.deviceId(), outbound, nullptr, loop.clock, pool));
        loop.finishInRealTime(accepting);
        loop.finishInRealTime(connecting);
        receiver = std::get<receiver::ReceiverSession::Ready>(accepting.result()).session;
        sender = std::get<sender::SenderSession::Ready>(connecting.result()).session;
        receiving = loop.start(receiver->run());
        sending = loop.start(sender->run());
        loop.finishInRealTime(sending);
        loop.finishInRealTime(receiving);
    }

    test::TestLoop loop;
    asio::thread_pool pool{1};
    channel::DeviceIdentity senderIdentity =
        std::move(channel::DeviceIdentity::generate(crypto::platformCryptoProvider()).identity);
    channel::DeviceIdentity receiverIdentity =
        std::move(channel::DeviceIdentity::generate(crypto::platformCryptoProvider()).identity);
    message::Offer offer;
    std::vector<std::shared_ptr<test::MemoryItem>> sources;
    std::shared_ptr<sender::OutboundTransfer> outbound;
    std::shared_ptr<test::MemoryInboundTransfer> received;
    std::shared_ptr<test::ScriptedAdmission> admission = std::make_shared<test::ScriptedAdmission>();
    std::shared_ptr<receiver::ReceiverSession> receiver;
    std::shared_ptr<sender::SenderSession> sender;
    async::TaskHandle<admission::InboundOutcome> receiving;
    async::TaskHandle<sender::OutboundOutcome> sending;
    std::vector<std::exception_ptr> unexpected;
};

// A transfer cut off after the last byte of an item but before its end: the receiver holds the
// whole item as a partial, the sender checks the prefix, begins the item at its size with no data
// and ends it, and the receiver stores it whole.
TEST(SenderReceiver, AnItemHeldWholeAsAPartialIsEndedWithoutDataAndStored) {
    SessionPair pair({test::MemoryItem::pattern(5, 1), test::MemoryItem::pattern(3, 2)});
    const auto& first = pair.sources[0]->bytes_;
    pair.received->holdAlready({message::HeldPartial{0, 5, prefixHash(first, first.size())}});
    pair.run();
    EXPECT_EQ(admission::toString(pair.receiving.result()), "Completed");
    EXPECT_EQ(sender::toString(pair.sending.result()), "Completed");
    EXPECT_TRUE(pair.unexpected.empty());
    EXPECT_EQ(pair.received->log(),
              "held pausedBySender(false) begin(0,5) store(0) begin(1,0) append(1,3) store(1) end(Completed)");
    EXPECT_TRUE(pair.received->breaches().empty()) << pair.received->breaches().front();
    EXPECT_EQ(pair.received->heldOf(0), 5);
    EXPECT_EQ(pair.received->bytesOf(1), pair.sources[1]->bytes_);
    EXPECT_EQ(pair.received->stored(), (std::vector<std::int32_t>{0, 1}));
    // Only the item not held travelled; the whole item was read once, for its prefix hash.
    EXPECT_EQ(pair.outbound->bytesWritten(), 3);
    EXPECT_EQ(pair.sources[0]->bytesRead, 5);
    EXPECT_EQ(pair.sources[0]->openStreams, 0);
}

}  // namespace
}  // namespace twn::core::session
