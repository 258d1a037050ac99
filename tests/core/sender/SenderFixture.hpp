#pragma once
// A sender session under test facing a scripted receiver over the real handshake: in-memory
// sources, the transfer, and the steps of connecting and running the session in virtual time.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SenderSession.hpp"
#include "support/MemoryItem.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

namespace twn::core::sender {

namespace message = protocol::message;

/// An offered file of `size` bytes.
inline message::OfferItem fileItem(std::int64_t size, std::string name = "f.bin") {
    return message::OfferItem{message::ItemKind::File, size, std::move(name), std::nullopt, std::nullopt};
}

/// The outcome of a session that the sender ended over a message it could not accept.
inline const std::string INVALID_MESSAGE_OUTCOME = "Failed(code=InvalidMessage, byPeer=false)";

struct SenderFixture {
    /// One source per item, each of its offered size unless `sources` gives the bytes.
    explicit SenderFixture(std::vector<message::OfferItem> items, test::ScriptedPeer::Options options = {},
                           std::vector<std::vector<std::uint8_t>> sources = {})
        : peer(loop, std::move(options)) {
        std::vector<std::shared_ptr<OutboundItem>> itemSources;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto bytes = i < sources.size() ? sources[i]
                                            : test::MemoryItem::pattern(static_cast<std::size_t>(items[i].size),
                                                                        static_cast<std::uint8_t>(i + 1));
            auto item = std::make_shared<test::MemoryItem>(std::move(bytes));
            this->items.push_back(item);
            itemSources.push_back(item);
        }
        message::Offer offer{message::TransferId("0123456789abcdef0123456789abcdef"), std::move(items)};
        transfer = std::make_shared<OutboundTransfer>(std::move(offer), std::move(itemSources));
    }
    SenderFixture(const SenderFixture&) = delete;
    SenderFixture& operator=(const SenderFixture&) = delete;
    ~SenderFixture() {
        if (session) session->closeNow();
        loop.idle();
        pool.join();
    }

    /// Runs the handshake and `SenderSession::connect`; requires a Ready session.
    void connect(SenderSession::Confirm confirm = nullptr) {
        peer.startHandshake();
        auto connecting = loop.start(SenderSession::connect(
            peer.ourEnd(), crypto::platformCryptoProvider(), peer.ourIdentity(), peer.options().ourHello,
            peer.identity().deviceId(), transfer, std::move(confirm), loop.clock, pool));
        loop.finish(connecting);
        peer.requireEstablished();
        auto result = connecting.result();
        auto* ready = std::get_if<SenderSession::Ready>(&result);
        if (ready == nullptr) throw std::runtime_error("no session");
        session = ready->session;
    }
    /// Starts `run`; it goes as far as it can without the peer or time.
    void start() {
        running = loop.start(session->run());
        loop.idle();
    }
    void connectAndStart(SenderSession::Confirm confirm = nullptr) {
        connect(std::move(confirm));
        start();
    }
    /// Runs until `run` has returned and gives its outcome.
    OutboundOutcome outcome() {
        loop.finish(*running);
        return running->result();
    }
    std::string stateText() const { return toString(session->state().value()); }
    /// Runs the loop, real threads included (the prefix hashes), until `done` holds.
    void settleUntil(const std::function<bool()>& done) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            loop.idle();
            if (done()) return;
            if (std::chrono::steady_clock::now() > guard) throw std::runtime_error("did not settle");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    /// The receiver's Accept, then the loop runs until the plan is made.
    void accept(message::Accept accept) {
        peer.send(accept);
        settleUntil([this] { return !std::holds_alternative<sender_state::AwaitingAnswer>(session->state().value()); });
    }
    /// Reads Item, the Data records and ItemDone of item `index`, giving the data record sizes and
    /// checking the bytes against the source from `offset`.
    std::vector<std::size_t> expectItem(std::int32_t index, std::int64_t offset) {
        auto first = peer.next();
        while (std::holds_alternative<channel::incoming::Ping>(first)) first = peer.next();
        auto* start = std::get_if<channel::incoming::Control>(&first);
        if (start == nullptr || message::ControlMessage::parse(start->plaintext) !=
                                    message::Parsed<message::ControlMessage>(message::Valid<message::ControlMessage>{
                                        message::ControlMessage(message::Item{index, offset})})) {
            throw std::runtime_error("expected the item's start, got " + channel::toString(first));
        }
        const auto& source = items[static_cast<std::size_t>(index)]->bytes_;
        std::vector<std::size_t> sizes;
        auto position = static_cast<std::size_t>(offset);
        for (;;) {
            auto next = peer.next();
            if (std::holds_alternative<channel::incoming::Ping>(next)) continue;
            if (auto* data = std::get_if<channel::incoming::Data>(&next)) {
                if (!std::equal(data->bytes.begin(), data->bytes.end(),
                                source.begin() + static_cast<std::ptrdiff_t>(position))) {
                    throw std::runtime_error("data differ from the source");
                }
                position += data->bytes.size();
                sizes.push_back(data->bytes.size());
                continue;
            }
            auto* control = std::get_if<channel::incoming::Control>(&next);
            if (control == nullptr) throw std::runtime_error("expected a record, got " + channel::toString(next));
            auto parsed = message::ControlMessage::parse(control->plaintext);
            auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed);
            if (valid == nullptr || valid->value != message::ControlMessage(message::ItemDone{index})) {
                throw std::runtime_error("expected ItemDone, got " + message::toString(parsed));
            }
            return sizes;
        }
    }

    test::TestLoop loop;
    test::ScriptedPeer peer;
    asio::thread_pool pool{1};
    std::vector<std::shared_ptr<test::MemoryItem>> items;
    std::shared_ptr<OutboundTransfer> transfer;
    std::shared_ptr<SenderSession> session;
    std::optional<async::TaskHandle<OutboundOutcome>> running;
};

}  // namespace twn::core::sender
