#pragma once
// An inbound server under test, fed by a QueueConnectionSource with addresses of the test's choice,
// deciding through a ControlledAdmission over a real ledger on an in-memory store. `Dialer` plays one
// sender connection: a pipe handed to the server, the real handshake as initiator, then records sent
// and read one step at a time (each step runs the loop until idle, without moving virtual time).

#include "core/admission/InboundLedger.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/Handshake.hpp"
#include "core/channel/HandshakeResult.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/receiver/InboundServer.hpp"
#include "support/ControlledAdmission.hpp"
#include "support/MemoryInboundRecordStore.hpp"
#include "support/PipeConnection.hpp"
#include "support/QueueConnectionSource.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace twn::core::receiver {

namespace message = protocol::message;

inline channel::DeviceIdentity freshDevice() {
    return std::move(channel::DeviceIdentity::generate(crypto::platformCryptoProvider()).identity);
}

/// The transfer id numbered `n`.
inline message::TransferId transferIdOf(int n) {
    std::string hex(32, '0');
    for (std::size_t i = hex.size(); n > 0 && i > 0; n /= 16) hex[--i] = "0123456789abcdef"[n % 16];
    return *message::TransferId::parse(hex);
}

/// An offer of one file of `size` bytes as transfer number `n`.
inline message::Offer fileOffer(int n, std::int64_t size = 10) {
    return {transferIdOf(n), {message::OfferItem{message::ItemKind::File, size, "a.bin", std::nullopt, std::nullopt}}};
}

/// An offer of one phone notification as transfer number `n`: not a user transfer.
inline message::Offer notificationOffer(int n) {
    return {transferIdOf(n), {message::OfferItem{message::ItemKind::Notification, 20, {}, {}, {}}}};
}

struct Declined {
    protocol::DeviceId sender;
    message::Offer offer;
    message::DeclineReason reason;
};

struct ServerFixture {
    ServerFixture() { accepting = server.start(); }
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;
    ~ServerFixture() {
        source.end();
        auto closing = loop.start(scope.close());
        loop.finishInRealTime(closing);
    }

    std::int64_t nowMillis() const { return wallClock; }

    test::TestLoop loop;
    test::QueueConnectionSource source;
    channel::DeviceIdentity identity = freshDevice();
    std::int64_t wallClock = 1'700'000'000'000;
    test::MemoryInboundRecordStore store;
    admission::InboundLedger ledger{store, [this] { return nowMillis(); }};
    std::shared_ptr<test::ControlledAdmission> admission = std::make_shared<test::ControlledAdmission>();
    std::vector<std::exception_ptr> unexpected;
    std::vector<Declined> declined;
    async::TaskScope scope{loop.executor(), async::TaskScope::Kind::Supervisor};
    InboundServer server{scope,
                         source,
                         crypto::platformCryptoProvider(),
                         identity,
                         [] { return test::deviceHello("Receiver"); },
                         ledger,
                         admission,
                         loop.clock,
                         [this](std::exception_ptr failure) { unexpected.push_back(std::move(failure)); },
                         [this](const channel::Peer& peer, const message::Offer& offer, message::DeclineReason reason) {
                             declined.push_back(Declined{peer.deviceId(), offer, reason});
                         }};
    async::TaskHandle<void> accepting;
};

/// One connection to the server, from `device` at `address`.
class Dialer {
public:
    /// Hands a fresh pipe to the server; with `handshake` the sender's side of the handshake starts.
    Dialer(ServerFixture& f, const channel::DeviceIdentity& device, std::string address, bool handshake = true)
        : f_(f) {
        auto [ours, theirs] = test::PipeConnection::makePair();
        end_ = std::move(theirs);
        f_.source.hand(std::move(ours), std::move(address));
        if (handshake) {
            handshake_ = f_.loop.start(channel::connect(end_, crypto::platformCryptoProvider(), device,
                                                        test::deviceHello("Sender"), f_.identity.deviceId(),
                                                        f_.loop.clock, channel::Handshake::HANDSHAKE_TIMEOUT));
        }
        f_.loop.idle();
    }
    Dialer(const Dialer&) = delete;
    Dialer& operator=(const Dialer&) = delete;
    ~Dialer() {
        if (handshake_.valid()) handshake_.cancel();
        if (channel_) channel_->close();
        end_->close();
        f_.loop.idle();
    }

    /// True once the handshake established a channel (runs the loop until idle first).
    bool established() {
        f_.loop.idle();
        if (channel_) return true;
        if (!handshake_.valid() || !handshake_.done()) return false;
        const auto result = handshake_.result();
        if (const auto* ok = std::get_if<channel::handshake_result::Established>(&result)) channel_ = ok->channel;
        return channel_ != nullptr;
    }

    /// Sends `offer` (the handshake must have been established).
    void send(const message::ControlMessage& sent) {
        requireChannel();
        auto task = f_.loop.start(write(channel_, message::ControlMessageCodec::encode(sent)));
        f_.loop.idle();
        if (!task.done()) throw std::runtime_error("dialer: the write did not finish");
        task.result();
    }

    /// A control record with any plaintext, valid or not.
    void sendText(const std::string& plaintext) {
        requireChannel();
        auto task = f_.loop.start(write(channel_, std::vector<std::uint8_t>(plaintext.begin(), plaintext.end())));
        f_.loop.idle();
        if (!task.done()) throw std::runtime_error("dialer: the write did not finish");
        task.result();
    }

    /// The next control message the server sent, pings skipped; none when the stream ended or broke.
    /// Throws when nothing arrives without time moving.
    std::optional<message::ControlMessage> answer() {
        requireChannel();
        for (;;) {
            auto task = f_.loop.start(read(channel_));
            f_.loop.idle();
            if (!task.done()) {
                task.cancel();
                f_.loop.idle();
                throw std::runtime_error("dialer: nothing arrived");
            }
            const channel::Incoming frame = task.result();
            if (std::holds_alternative<channel::incoming::Ping>(frame)) continue;
            const auto* control = std::get_if<channel::incoming::Control>(&frame);
            if (!control) return std::nullopt;
            auto parsed = message::ControlMessage::parse(control->plaintext);
            return std::get<message::Valid<message::ControlMessage>>(parsed).value;
        }
    }

    /// The answer's text form, "end" when the stream ended or broke without one.
    std::string answerText() {
        const auto got = answer();
        return got ? message::toString(*got) : std::string("end");
    }

    /// True when nothing arrives without time moving (the read is withdrawn intact).
    bool quiet() {
        requireChannel();
        auto task = f_.loop.start(read(channel_));
        f_.loop.idle();
        if (task.done()) return false;
        task.cancel();
        f_.loop.idle();
        return true;
    }

    /// The sender leaves: its end of the connection closes.
    void hangUp() {
        if (channel_) channel_->close();
        end_->close();
        f_.loop.idle();
    }

    /// True once the server closed its end of this connection.
    [[nodiscard]] bool closedByServer() const { return end_->isPeerClosed(); }
    [[nodiscard]] test::PipeConnection& pipe() const { return *end_; }

private:
    static asio::awaitable<void> write(std::shared_ptr<channel::SecureChannel> channel,
                                       std::vector<std::uint8_t> bytes) {
        co_await channel->writeControl(bytes);
    }
    static asio::awaitable<channel::Incoming> read(std::shared_ptr<channel::SecureChannel> channel) {
        co_return co_await channel->read();
    }
    void requireChannel() {
        if (!established()) throw std::runtime_error("dialer: no channel");
    }

    ServerFixture& f_;
    std::shared_ptr<test::PipeConnection> end_;
    async::TaskHandle<channel::HandshakeResult> handshake_;
    std::shared_ptr<channel::SecureChannel> channel_;
};

}  // namespace twn::core::receiver
