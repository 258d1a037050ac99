#pragma once
// A receiver session under test: a scripted sender runs the real handshake as initiator against
// `ReceiverSession::accept`, then the session's run starts, deciding through a ScriptedAdmission and
// receiving into MemoryInboundTransfers. Everything runs in virtual time.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/receiver/ReceiverSession.hpp"
#include "support/MemoryInboundTransfer.hpp"
#include "support/ScriptedAdmission.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace twn::core::receiver {

namespace message = protocol::message;

inline test::ScriptedPeer::Options senderOptions() {
    test::ScriptedPeer::Options options;
    options.role = test::ScriptedPeer::Role::Initiator;
    return options;
}

/// An offer of files of the given sizes.
inline message::Offer filesOffer(std::initializer_list<std::int64_t> sizes) {
    message::Offer offer{*message::TransferId::parse(std::string(32, 'c')), {}};
    int n = 0;
    for (const auto size : sizes) {
        // Appended, not prepended: g++ 12 at -O3 misreads "f" + std::to_string(...) as an overflow.
        std::string name = "f";
        name += std::to_string(n++);
        name += ".bin";
        offer.items.push_back(
            message::OfferItem{message::ItemKind::File, size, std::move(name), std::nullopt, std::nullopt});
    }
    return offer;
}

inline std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 7) {
    return std::vector<std::uint8_t>(n, fill);
}

inline const std::string HASH(64, 'a');

struct Receiver {
    explicit Receiver(async::Duration offerTimeout = ReceiverSession::OFFER_TIMEOUT) {
        peer.startHandshake();
        auto report = [this](std::exception_ptr failure) { unexpected.push_back(std::move(failure)); };
        auto accepting = loop.start(ReceiverSession::accept(peer.ourEnd(), crypto::platformCryptoProvider(),
                                                            peer.ourIdentity(), test::deviceHello("Us"), admission,
                                                            loop.clock, offerTimeout, std::move(report)));
        peer.requireEstablished();
        loop.finish(accepting);
        session = std::get<ReceiverSession::Ready>(accepting.result()).session;
        startedAt = loop.clock.now();
        running = loop.start(session->run());
        loop.idle();
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (running.valid() && !running.done()) running.cancel();
        loop.idle();
    }

    /// The sender offers `offered`; the admission answers with a fresh transfer holding `held`.
    std::shared_ptr<test::MemoryInboundTransfer> offerAndAccept(const message::Offer& offered,
                                                                std::vector<message::HeldItem> held = {},
                                                                bool followWishes = false) {
        transfer = std::make_shared<test::MemoryInboundTransfer>(offered);
        transfer->holdAlready(std::move(held));
        if (followWishes) transfer->followWishes();
        admission->answerNow(admission::Decision::Accept{transfer});
        peer.send(offered);
        return transfer;
    }

    /// Runs the session to its end and gives its outcome's text.
    std::string outcome() {
        loop.finish(running);
        return toString(running.result());
    }

    /// The control messages the session sent from now until its output ended, pings skipped, as
    /// text joined by " " ("" when nothing but pings).
    std::string sentUntilEnd() {
        std::string text;
        for (;;) {
            const channel::Incoming frame = peer.next();
            if (std::holds_alternative<channel::incoming::Ping>(frame)) continue;
            const auto* control = std::get_if<channel::incoming::Control>(&frame);
            if (!control) break;
            auto parsed = message::ControlMessage::parse(control->plaintext);
            if (!text.empty()) text += ' ';
            text += toString(std::get<message::Valid<message::ControlMessage>>(parsed).value);
        }
        return text;
    }

    /// The next control message of type `M` the session sent, pings skipped.
    template <class M>
    M expect() {
        for (;;) {
            channel::Incoming frame = peer.next();
            if (std::holds_alternative<channel::incoming::Ping>(frame)) continue;
            const auto* control = std::get_if<channel::incoming::Control>(&frame);
            if (!control)
                throw std::runtime_error("expected " + std::string(M::TYPE) + ", got " + channel::toString(frame));
            auto parsed = message::ControlMessage::parse(control->plaintext);
            auto& value = std::get<message::Valid<message::ControlMessage>>(parsed).value;
            if (auto* typed = std::get_if<M>(&value)) return std::move(*typed);
            throw std::runtime_error("expected " + std::string(M::TYPE) + ", got " + toString(value));
        }
    }

    /// Sends a ping every 30 s (inside the silence limit) until `d` has passed.
    void keepTalkingFor(async::Duration d) {
        const auto until = loop.clock.now() + d;
        while (loop.clock.now() + std::chrono::seconds(30) < until) {
            loop.advance(std::chrono::seconds(30));
            peer.sendPing();
        }
        loop.advance(until - loop.clock.now());
    }

    [[nodiscard]] ReceiverState state() const { return session->state().value(); }

    test::TestLoop loop;
    test::ScriptedPeer peer{loop, senderOptions()};
    std::shared_ptr<test::ScriptedAdmission> admission = std::make_shared<test::ScriptedAdmission>();
    std::shared_ptr<ReceiverSession> session;
    async::TaskHandle<admission::InboundOutcome> running;
    std::shared_ptr<test::MemoryInboundTransfer> transfer;
    std::vector<std::exception_ptr> unexpected;
    async::TimeMark startedAt;
};

}  // namespace twn::core::receiver
