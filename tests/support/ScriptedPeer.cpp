/*
 * Drives the far side of a test conversation. Each send or expect wraps one channel call in a
 * small coroutine and runs it through `step`, which idles the loop once and fails the test if the
 * call is still pending. The peer's handshake runs as the task `handshake_`; its result is cached
 * in `result_` on first read, and `channel_` is set only when that handshake established a
 * channel. Every send and read except `sendRaw` requires that channel first.
 */
#include "ScriptedPeer.hpp"

#include "core/channel/Handshake.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"

#include <utility>

namespace twn::test {

namespace {

using core::channel::HandshakeResult;
using core::channel::Incoming;
using core::channel::RawConnection;
using core::channel::SecureChannel;
namespace message = core::protocol::message;
namespace handshake_result = core::channel::handshake_result;
using core::channel::toString;
using core::protocol::message::toString;

// The initiator calls `connect`, which checks the other side against `expected`; the responder
// calls `accept`, which takes no expected id. Both use the platform crypto provider, the
// handshake's own timeout and the given clock.
asio::awaitable<HandshakeResult> runHandshake(std::shared_ptr<RawConnection> connection, bool initiator,
                                              const core::channel::DeviceIdentity& identity, message::Hello hello,
                                              std::optional<core::protocol::DeviceId> expected,
                                              core::async::Clock& clock) {
    const auto& crypto = core::crypto::platformCryptoProvider();
    const auto limit = core::channel::Handshake::HANDSHAKE_TIMEOUT;
    if (initiator) {
        co_return co_await core::channel::connect(std::move(connection), crypto, identity, std::move(hello),
                                                  std::move(expected), clock, limit);
    }
    co_return co_await core::channel::accept(std::move(connection), crypto, identity, std::move(hello), clock, limit);
}

// These wrappers take the channel and bytes by value, so each coroutine frame holds its own copies
// for as long as it runs, even after a cancel.
asio::awaitable<void> writeControl(std::shared_ptr<SecureChannel> channel, std::vector<std::uint8_t> plaintext) {
    co_await channel->writeControl(plaintext);
}

asio::awaitable<void> writeData(std::shared_ptr<SecureChannel> channel, std::vector<std::uint8_t> bytes) {
    // The whole buffer goes out as one data record, from offset 0 to its full size.
    co_await channel->writeData(bytes, 0, bytes.size());
}

asio::awaitable<void> writePing(std::shared_ptr<SecureChannel> channel) {
    co_await channel->writePing();
}

asio::awaitable<void> shutDown(std::shared_ptr<SecureChannel> channel) {
    co_await channel->shutdownOutput();
}

// Writes to the pipe end itself, outside the channel's record framing.
asio::awaitable<void> writeRaw(std::shared_ptr<PipeConnection> end, std::vector<std::uint8_t> bytes) {
    co_await end->write(bytes);
}

asio::awaitable<Incoming> readOne(std::shared_ptr<SecureChannel> channel) {
    co_return co_await channel->read();
}

// Every result other than Established gives null; callers turn that into an error carrying the
// result's text.
std::shared_ptr<SecureChannel> channelOf(const HandshakeResult& result) {
    if (const auto* established = std::get_if<handshake_result::Established>(&result)) return established->channel;
    return nullptr;
}

}  // namespace

// Keeps only the identity out of what `generate` returns.
core::channel::DeviceIdentity freshIdentity() {
    return std::move(core::channel::DeviceIdentity::generate(core::crypto::platformCryptoProvider()).identity);
}

message::Hello deviceHello(std::string name) {
    return {std::move(name),
            std::string(message::Hello::THIS_PLATFORM),
            "1.0",
            core::protocol::ProtocolLimits::DEFAULT_MAX_RECORD,
            {message::ItemKind::File, message::ItemKind::Text}};
}

// `identity_` is the peer's own and `ourIdentity_` the one made for the code under test, both new
// for each peer. The first pipe end goes to the code under test and the second to the peer.
ScriptedPeer::ScriptedPeer(TestLoop& loop, Options options)
    : loop_(loop), options_(std::move(options)), identity_(freshIdentity()), ourIdentity_(freshIdentity()) {
    auto [ours, theirs] = PipeConnection::makePair(options_.pipeCapacity);
    ourEnd_ = std::move(ours);
    peerEnd_ = std::move(theirs);
}

// The pending handshake is cancelled and the channel and raw end are closed, then the loop is
// idled so those tasks can end while the peer's members still exist.
ScriptedPeer::~ScriptedPeer() {
    if (handshake_.valid()) handshake_.cancel();
    if (channel_) channel_->close();
    peerEnd_->close();
    loop_.idle();
}

// Only runs the loop until idle and never moves virtual time. A task still pending is cancelled
// and given a second idle to unwind before the runtime_error naming `what` is thrown.
template <class T>
T ScriptedPeer::step(asio::awaitable<T> work, const char* what) {
    auto task = loop_.start(std::move(work));
    loop_.idle();
    if (!task.done()) {
        task.cancel();
        loop_.idle();
        throw std::runtime_error(std::string("scripted peer: ") + what + " did not finish without time moving");
    }
    return task.result();
}

void ScriptedPeer::startHandshake() {
    // A peer runs one handshake at most; a second start is a logic error.
    if (handshake_.valid()) throw std::logic_error("scripted peer: the handshake was started already");
    const bool initiator = options_.role == Role::Initiator;
    std::optional<core::protocol::DeviceId> expected;
    // As initiator the peer requires the code under test to prove `ourIdentity_`; as responder it
    // expects no particular device.
    if (initiator) expected = ourIdentity_.deviceId();
    handshake_ = loop_.start(runHandshake(peerEnd_, initiator, identity_, options_.hello, expected, loop_.clock));
}

void ScriptedPeer::requireEstablished() {
    if (!handshake_.valid()) throw std::logic_error("scripted peer: no handshake was started");
    loop_.finish(handshake_);
    const HandshakeResult& result = handshakeResult();
    channel_ = channelOf(result);
    if (!channel_) throw std::runtime_error("scripted peer: handshake ended with " + toString(result));
}

const HandshakeResult& ScriptedPeer::handshakeResult() const {
    if (!handshake_.valid() || !handshake_.done()) throw std::logic_error("scripted peer: the handshake has not ended");
    // The result is copied once into the mutable `result_` and reused, so a returned reference
    // stays valid across later calls.
    if (!result_) result_ = handshake_.result();
    return *result_;
}

HandshakeResult ScriptedPeer::handshake(std::shared_ptr<RawConnection> connection) {
    if (!connection) connection = ourEnd_;
    startHandshake();
    // The code under test takes the opposite role: it initiates when the peer responds, and then
    // it expects the peer's `identity_`.
    const bool weInitiate = options_.role == Role::Responder;
    std::optional<core::protocol::DeviceId> expected;
    if (weInitiate) expected = identity_.deviceId();
    auto ours = loop_.start(
        runHandshake(std::move(connection), weInitiate, ourIdentity_, options_.ourHello, expected, loop_.clock));
    loop_.finish(ours);
    loop_.finish(handshake_);
    // `channel_` is set from the peer's result even when that handshake failed, in which case it
    // stays null; the caller sees only our side's result.
    channel_ = channelOf(handshakeResult());
    return ours.result();
}

std::shared_ptr<SecureChannel> ScriptedPeer::connect(std::shared_ptr<RawConnection> connection) {
    const HandshakeResult ours = handshake(std::move(connection));
    auto channel = channelOf(ours);
    // Our side is checked first, so when both handshakes fail the error shows our result.
    if (!channel) throw std::runtime_error("scripted peer: our handshake ended with " + toString(ours));
    if (!channel_) throw std::runtime_error("scripted peer: its handshake ended with " + toString(handshakeResult()));
    return channel;
}

const std::shared_ptr<SecureChannel>& ScriptedPeer::channel() const {
    requireChannel();
    return channel_;
}

void ScriptedPeer::requireChannel() const {
    if (!channel_) throw std::logic_error("scripted peer: no channel established");
}

void ScriptedPeer::send(const message::ControlMessage& message) {
    requireChannel();
    step(writeControl(channel_, message::ControlMessageCodec::encode(message)), "sending a control message");
}

void ScriptedPeer::sendControlText(std::string_view plaintext) {
    requireChannel();
    // The text is copied byte for byte with no encoding, so a test can send plaintext that does
    // not parse.
    std::vector<std::uint8_t> bytes(plaintext.begin(), plaintext.end());
    step(writeControl(channel_, std::move(bytes)), "sending a control record");
}

void ScriptedPeer::sendData(std::vector<std::uint8_t> bytes) {
    requireChannel();
    step(writeData(channel_, std::move(bytes)), "sending a data record");
}

void ScriptedPeer::sendPing() {
    requireChannel();
    step(writePing(channel_), "sending a ping");
}

void ScriptedPeer::sendRaw(std::vector<std::uint8_t> bytes) {
    // Needs no channel: it writes to `peerEnd_` directly, so it works before any handshake.
    step(writeRaw(peerEnd_, std::move(bytes)), "sending raw bytes");
}

void ScriptedPeer::endOutput() {
    requireChannel();
    step(shutDown(channel_), "ending the output");
}

Incoming ScriptedPeer::next() {
    requireChannel();
    return step(readOne(channel_), "reading a record");
}

message::ControlMessage ScriptedPeer::expectControl() {
    const Incoming frame = next();
    const auto* control = std::get_if<core::channel::incoming::Control>(&frame);
    if (!control) throw std::runtime_error("scripted peer: expected a control record, got " + toString(frame));
    // Parsing can fail after the record itself arrived; that case gets its own error with the
    // parse result's text.
    auto parsed = message::ControlMessage::parse(control->plaintext);
    auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed);
    if (!valid) throw std::runtime_error("scripted peer: control record does not parse: " + toString(parsed));
    return std::move(valid->value);
}

std::vector<std::uint8_t> ScriptedPeer::expectData() {
    Incoming frame = next();
    auto* data = std::get_if<core::channel::incoming::Data>(&frame);
    if (!data) throw std::runtime_error("scripted peer: expected a data record, got " + toString(frame));
    return std::move(data->bytes);
}

void ScriptedPeer::expectPing() {
    const Incoming frame = next();
    if (!std::holds_alternative<core::channel::incoming::Ping>(frame)) {
        throw std::runtime_error("scripted peer: expected a ping, got " + toString(frame));
    }
}

void ScriptedPeer::expectEndOfStream() {
    const Incoming frame = next();
    if (!std::holds_alternative<core::channel::incoming::EndOfStream>(frame)) {
        throw std::runtime_error("scripted peer: expected the end of the stream, got " + toString(frame));
    }
}

void ScriptedPeer::expectNothing() {
    requireChannel();
    // Started directly rather than through `step`, because here a read that stays pending is the
    // passing case.
    auto read = loop_.start(readOne(channel_));
    loop_.idle();
    if (read.done()) throw std::runtime_error("scripted peer: expected nothing, got " + toString(read.result()));
    // A withdrawn read loses nothing: a record that arrives later is read by the next step.
    read.cancel();
    loop_.idle();
}

void ScriptedPeer::close() {
    // With a channel, the channel is closed; before one exists, only the raw pipe end is. Either
    // way the loop then idles so the code under test sees the close.
    if (channel_) {
        channel_->close();
    } else {
        peerEnd_->close();
    }
    loop_.idle();
}

void ScriptedPeer::reset(const std::string& message) {
    // Acts on the raw pipe end whether or not a channel exists.
    peerEnd_->reset(message);
    loop_.idle();
}

}  // namespace twn::test
