#pragma once
// The far side of a conversation under test: a device with its own identity that runs the real
// handshake (as initiator or responder) over a PipeConnection, then sends and expects records one
// step at a time. Every step runs the test loop until idle without moving virtual time, so a test
// reads as the conversation on the wire:
//
//     TestLoop loop;
//     ScriptedPeer peer(loop);                     // plays the receiver (responder)
//     auto channel = peer.connect();               // both handshakes over `ourEnd()`; or the code under
//                                                  // test runs its own: startHandshake, requireEstablished
//     auto sending = loop.start(sendOffer(channel));  // the code under test, say
//     auto offer = peer.expect<message::Offer>();
//     peer.send(message::Decline{message::DeclineReason::Busy});
//     peer.expectEndOfStream();
//
// The peer reads only when a step asks it to: not asking is a stall, and with a small
// `pipeCapacity` the code under test's writes stall too. `endOutput`, `close` and `reset` inject the
// end of the stream and a broken connection. A step that cannot finish without time moving throws
// (fails the test) instead of waiting.

#include "PipeConnection.hpp"
#include "TestLoop.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeResult.hpp"
#include "core/channel/Incoming.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/Hello.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace twn::test {

/// A Hello as a test device of this build announces it (files and text, the default record limit).
[[nodiscard]] core::protocol::message::Hello deviceHello(std::string name);
/// A newly generated identity: a test device is one nobody has met before.
[[nodiscard]] core::channel::DeviceIdentity freshIdentity();

class ScriptedPeer {
public:
    enum class Role { Initiator, Responder };

    struct Options {
        /// The role the peer plays; the code under test plays the other.
        Role role = Role::Responder;
        /// The peer's Hello.
        core::protocol::message::Hello hello = deviceHello("Peer");
        /// The Hello that `handshake`/`connect` use for the code under test.
        core::protocol::message::Hello ourHello = deviceHello("Us");
        /// Bytes each direction of the pipe holds before a writer stalls.
        std::size_t pipeCapacity = PipeConnection::DEFAULT_CAPACITY;
    };

    explicit ScriptedPeer(TestLoop& loop) : ScriptedPeer(loop, Options{}) {}
    ScriptedPeer(TestLoop& loop, Options options);
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    /// Cancels the peer's unfinished steps and closes its end.
    ~ScriptedPeer();

    /// The pipe end for the code under test.
    [[nodiscard]] const std::shared_ptr<PipeConnection>& ourEnd() const { return ourEnd_; }
    /// The peer's own pipe end (for `limitReadsTo`, `bytesWaiting`, `isPeerClosed`, ...).
    [[nodiscard]] PipeConnection& pipe() const { return *peerEnd_; }
    /// The peer's identity, and one made for the code under test.
    [[nodiscard]] const core::channel::DeviceIdentity& identity() const { return identity_; }
    [[nodiscard]] const core::channel::DeviceIdentity& ourIdentity() const { return ourIdentity_; }
    [[nodiscard]] const Options& options() const { return options_; }

    // --- the handshake ---

    /// Starts the peer's side of the handshake over its end; it runs as the test runs the loop. As
    /// initiator the peer expects the code under test to prove `ourIdentity()`.
    void startHandshake();
    /// Runs the loop until the peer's handshake has ended and requires it to have established a
    /// channel with a valid Hello (else throws with the result's text form).
    void requireEstablished();
    /// The peer's handshake result once it has ended.
    [[nodiscard]] const core::channel::HandshakeResult& handshakeResult() const;

    /// Runs both sides: the peer's, and the code under test's in the other role over `connection`
    /// (default: `ourEnd()`), with `ourIdentity()` and `options().ourHello`; the initiator expects
    /// the responder's device. Gives the code under test's result.
    [[nodiscard]] core::channel::HandshakeResult handshake(
        std::shared_ptr<core::channel::RawConnection> connection = nullptr);
    /// `handshake`, requiring both sides established; gives the code under test's channel.
    [[nodiscard]] std::shared_ptr<core::channel::SecureChannel> connect(
        std::shared_ptr<core::channel::RawConnection> connection = nullptr);

    // --- sending (each waits until the record was handed to the pipe) ---

    void send(const core::protocol::message::ControlMessage& message);
    /// A Control record with any plaintext, valid or not (2..262144 bytes).
    void sendControlText(std::string_view plaintext);
    void sendData(std::vector<std::uint8_t> bytes);
    void sendPing();
    /// Raw bytes straight into the pipe, outside any record (a broken header, a torn record).
    void sendRaw(std::vector<std::uint8_t> bytes);
    /// Ends the peer's output after what it sent: the code under test reads end of stream.
    void endOutput();

    // --- expecting (each reads one record the code under test wrote) ---

    /// The next record; throws when none arrives without time moving (the read is withdrawn intact).
    [[nodiscard]] core::channel::Incoming next();
    /// The next record, parsed as a control message.
    [[nodiscard]] core::protocol::message::ControlMessage expectControl();
    /// The next record, a control message of type `M`.
    template <class M>
    M expect() {
        auto message = expectControl();
        if (auto* typed = std::get_if<M>(&message)) return std::move(*typed);
        throw std::runtime_error("expected " + std::string(M::TYPE) + ", got " + toString(message));
    }
    [[nodiscard]] std::vector<std::uint8_t> expectData();
    void expectPing();
    void expectEndOfStream();
    /// Requires that no record arrives without time moving.
    void expectNothing();

    // --- faults ---

    /// The peer closes its end: the code under test reads what was sent, then end of stream, and its
    /// writes fail.
    void close();
    /// An abortive failure of the whole connection, in both directions.
    void reset(const std::string& message = "connection reset by peer");

    /// True once the code under test closed its end of the pipe.
    [[nodiscard]] bool ourEndClosed() const { return peerEnd_->isPeerClosed(); }
    /// The peer's channel, once established, for a test that drives it without the steps above.
    [[nodiscard]] const std::shared_ptr<core::channel::SecureChannel>& channel() const;

private:
    void requireChannel() const;
    template <class T>
    T step(asio::awaitable<T> work, const char* what);

    TestLoop& loop_;
    Options options_;
    core::channel::DeviceIdentity identity_;
    core::channel::DeviceIdentity ourIdentity_;
    std::shared_ptr<PipeConnection> ourEnd_;
    std::shared_ptr<PipeConnection> peerEnd_;
    core::async::TaskHandle<core::channel::HandshakeResult> handshake_;
    mutable std::optional<core::channel::HandshakeResult> result_;
    std::shared_ptr<core::channel::SecureChannel> channel_;
};

}  // namespace twn::test
