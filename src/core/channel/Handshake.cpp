/*
 * Runs one side of a Noise XX handshake over a raw connection and turns it into a secure channel
 * or a failed result. handshake fits the Hello and starts a watchdog that closes the connection
 * after the timeout. It then runs attempt, which dispatches to runInitiator or runResponder and
 * turns peer and network faults into handshake_result::Failed. Both sequences read through one
 * ConnectionReader that the new channel inherits, so nothing read ahead is lost. The watchdog is
 * joined and the secrets are wiped on every way out.
 */
#include "core/channel/Handshake.hpp"

#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/channel/ConnectionReader.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/channel/NoiseXx.hpp"
#include "core/channel/Peer.hpp"
#include "core/channel/RecordOpener.hpp"
#include "core/channel/RecordSealer.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/channel/TransportKeys.hpp"
#include "core/crypto/SecretBytes.hpp"
#include "core/protocol/Preamble.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/text/Scalars.hpp"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace twn::core::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::Preamble;
using protocol::ProtocolLimits;
using protocol::message::Hello;
using namespace handshake_failure;

// Chooses which sequence runs and which transport key seals and which one opens.
enum class Role { Initiator, Responder };

/// Inclusive bounds of a handshake message's body length.
struct Window {
    std::size_t smallest;
    std::size_t largest;
};

constexpr std::size_t KEY = NoiseXx::KEY_LENGTH;
constexpr std::size_t ENCRYPTED_KEY = NoiseXx::ENCRYPTED_KEY_LENGTH;
constexpr std::size_t TAG = NoiseXx::TAG_LENGTH;
// Message 1 carries only the initiator's ephemeral key. Message 2 adds the encrypted static key
// and the payload tag, and message 3 carries just those two. So an empty payload gives each lower
// bound.
constexpr Window MESSAGE_1{KEY, KEY};
constexpr Window MESSAGE_2{KEY + ENCRYPTED_KEY + TAG, Handshake::MAX_HANDSHAKE_MESSAGE};
constexpr Window MESSAGE_3{ENCRYPTED_KEY + TAG, Handshake::MAX_HANDSHAKE_MESSAGE};

// attempt catches HandshakeAbort and turns it into a Failed result, so the failure never reaches
// the caller as an exception.
[[noreturn]] void fail(HandshakeFailure failure) {
    throw HandshakeAbort(std::move(failure));
}

void appendBytes(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

/// The secret material of one handshake; wiped when the handshake ends, and again (by the secrets
/// themselves) when a suspended handshake is destroyed without ever resuming.
class HandshakeSecrets {
public:
    // Room is reserved up front; each sequence adds one secret, through makeEphemeral.
    HandshakeSecrets() { secrets_.reserve(10); }
    HandshakeSecrets(const HandshakeSecrets&) = delete;
    HandshakeSecrets& operator=(const HandshakeSecrets&) = delete;
    // Covers a frame destroyed while suspended, where the explicit wipe in handshake never runs.
    ~HandshakeSecrets() { wipe(); }

    /// Keeps `secret` until the end; the returned view stays valid that long (the buffer never moves).
    std::span<const std::uint8_t> add(crypto::SecretBytes secret) {
        secrets_.push_back(std::move(secret));
        return secrets_.back().span();
    }

    /// The ephemeral key drawn at random, its raw bytes kept here until the end.
    std::unique_ptr<crypto::X25519PrivateKey> makeEphemeral(const crypto::CryptoProvider& crypto) {
        // The random bytes are stored here first and the key is prepared from that stored view, so
        // the raw ephemeral bytes are wiped with the rest.
        return crypto.x25519PrivateKey(add(crypto.randomBytes(NoiseXx::KEY_LENGTH)));
    }

    NoiseXx& makeNoise(const crypto::CryptoProvider& crypto, const DeviceIdentity& identity,
                       std::unique_ptr<crypto::X25519PrivateKey> ephemeral, std::span<const std::uint8_t> prologue) {
        // Held in place so that wipe can reach the Noise state; the returned reference lives as
        // long as this object.
        noise_.emplace(crypto, identity.staticKey(), std::move(ephemeral), prologue);
        return *noise_;
    }

    void wipe() noexcept {
        if (noise_) noise_->wipe();
        for (auto& secret : secrets_) secret.wipe();
    }

private:
    std::vector<crypto::SecretBytes> secrets_;
    std::optional<NoiseXx> noise_;
};

/// What the handshake and its watchdog share: the connection that a firing closes and the
/// timed-out marker. Both tasks run on the caller's executor; the handshake joins the watchdog
/// before its frame (which holds this) ends.
struct Watch {
    explicit Watch(std::shared_ptr<RawConnection> c) : connection(std::move(c)) {}

    std::shared_ptr<RawConnection> connection;
    // Atomic because the watchdog sets it while the handshake and attempt read it from another
    // task.
    std::atomic<bool> timedOut{false};
};

// Closing the connection ends whatever read or write the handshake waits in, so no read is ever
// raced against a timer and no byte is lost to a cancelled read.
asio::awaitable<void> watchdog(Watch& watch, async::Clock& clock, async::Duration timeout) {
    // Firing only closes the connection; the pending read or write then fails with
    // ConnectionLostException, which attempt reports as TimedOut.
    co_await clock.sleepFor(timeout);
    watch.timedOut = true;
    watch.connection->close();
}

asio::awaitable<Preamble> readPreamble(ConnectionReader& reader) {
    std::array<std::uint8_t, Preamble::SIZE> bytes{};
    // readFully returns false only for an end before the first byte. An end mid-preamble throws
    // ConnectionLostException instead, which attempt reports as Broken or TimedOut.
    if (!co_await reader.readFully(bytes)) fail(ConnectionLost{ConnectionLost::Reason::Closed});
    const auto preamble = Preamble::decode(bytes);
    // decode gives none for bytes that are not a valid preamble.
    if (!preamble) fail(BadPreamble{});
    co_return *preamble;
}

void negotiateVersion(const Preamble& peer) {
    const Preamble& own = Preamble::Current;
    // With own range 1..3 and peer range 2..5, the common version is 3, which is at least
    // max(1,2)=2, so the check passes. With a peer range of 4..6, min(3,6)=3 is below 4, so it
    // fails, and the flag is false because the peer is newer rather than older.
    const std::int32_t common = std::min(own.maxVersion(), peer.maxVersion());
    if (common < std::max(own.minVersion(), peer.minVersion())) {
        fail(NoCommonVersion{peer.maxVersion() < own.minVersion()});
    }
}

asio::awaitable<Bytes> readHandshakeMessage(ConnectionReader& reader, Window window) {
    std::array<std::uint8_t, 2> length{};
    if (!co_await reader.readFully(length)) fail(ConnectionLost{ConnectionLost::Reason::Closed});
    // The length is big-endian: bytes 0x01 0x02 give 258, so no length can exceed 65535.
    const std::size_t size = static_cast<std::size_t>(length[0]) << 8 | length[1];
    // The window is checked before the body is allocated, so a peer cannot make this allocate more
    // than window.largest bytes.
    if (size < window.smallest || size > window.largest) fail(Malformed{});
    Bytes body(size);
    if (!co_await reader.readFully(body)) fail(ConnectionLost{ConnectionLost::Reason::Closed});
    co_return body;
}

Bytes prologue(const Preamble& initiator, const Preamble& responder) {
    // Both sides build the same bytes: the initiator passes (own, peer) and the responder passes
    // (peer, own).
    Bytes bytes(Handshake::PROLOGUE_LABEL.begin(), Handshake::PROLOGUE_LABEL.end());
    appendBytes(bytes, initiator.encode());
    appendBytes(bytes, responder.encode());
    return bytes;
}

bool sameKey(const std::optional<NoiseXx::Key>& remote, const crypto::PublicKey& own) {
    // A missing remote key never counts as this device's own.
    return remote && *remote == own;
}

/// Everything the two sides' sequences work on, owned by the frame.
struct Session {
    // Only references: copying a Session into a sequence copies no state, and the frame of
    // handshake owns everything referred to.
    const std::shared_ptr<RawConnection>& connection;
    ConnectionReader& reader;
    const crypto::CryptoProvider& crypto;
    const DeviceIdentity& identity;
    const Hello& hello;
    HandshakeSecrets& secrets;
};

HandshakeResult buildResult(const Session& session, TransportKeys& keys, Role role, Peer peer,
                            std::span<const std::uint8_t> peerHelloJson) {
    auto parsed = Hello::parse(peerHelloJson);
    // The two roles mirror each other: the initiator seals with initiatorToResponder and opens
    // with responderToInitiator, and the responder does the reverse.
    crypto::SecretBytes& sending = role == Role::Initiator ? keys.initiatorToResponder : keys.responderToInitiator;
    crypto::SecretBytes& receiving = role == Role::Initiator ? keys.responderToInitiator : keys.initiatorToResponder;
    RecordSealer sealer(session.crypto.aesGcm(sending.span()));
    RecordOpener opener(session.crypto.aesGcm(receiving.span()));
    // The raw key bytes are wiped as soon as the ciphers exist, so only the prepared ciphers
    // outlive this call.
    sending.wipe();
    receiving.wipe();

    auto* valid = std::get_if<protocol::message::Valid<Hello>>(&parsed);
    // Both limits were checked against the protocol's bounds: this side's by fitHello, the peer's by parse.
    const std::int32_t peerMaxRecord = valid != nullptr ? valid->value.maxRecord : ProtocolLimits::MIN_MAX_RECORD;
    // The reader is moved into the channel along with any bytes it has buffered past message 3.
    SecureChannel::Established established{session.connection,
                                           std::move(session.reader),
                                           std::move(sealer),
                                           std::move(opener),
                                           std::move(peer),
                                           keys.handshakeHash,
                                           static_cast<std::size_t>(session.hello.maxRecord),
                                           static_cast<std::size_t>(peerMaxRecord)};
    // A channel is built even for an invalid Hello; InvalidHello carries it with either the
    // parse's detail or "invalid Hello".
    std::shared_ptr<SecureChannel> channel = SecureChannel::fromHandshake(std::move(established));
    if (valid != nullptr) return handshake_result::Established{std::move(channel), std::move(valid->value)};
    if (const auto* fatal = std::get_if<protocol::message::Fatal>(&parsed)) {
        return handshake_result::InvalidHello{std::move(channel), fatal->detail};
    }
    return handshake_result::InvalidHello{std::move(channel), "invalid Hello"};
}

asio::awaitable<HandshakeResult> runInitiator(Session session, std::optional<protocol::DeviceId> expectedPeer) {
    // The ephemeral key must exist before the first write, since message 1 is its public key.
    auto ephemeral = session.secrets.makeEphemeral(session.crypto);
    const Preamble& own = Preamble::Current;
    Bytes opening;
    // The preamble and message 1 go out in one write, before the peer's preamble is known.
    appendBytes(opening, own.encode());
    appendBytes(opening, frameHandshakeMessage(ephemeral->publicKey()));
    co_await session.connection->write(opening);

    const Preamble peerPreamble = co_await readPreamble(session.reader);
    negotiateVersion(peerPreamble);
    NoiseXx& noise =
        session.secrets.makeNoise(session.crypto, session.identity, std::move(ephemeral), prologue(own, peerPreamble));
    // Message 1 went out before the prologue was known; this mixes the same bytes into the hash.
    (void)initiatorWrite1(noise, NoiseXx::EMPTY_PAYLOAD);

    const Bytes message2 = co_await readHandshakeMessage(session.reader, MESSAGE_2);
    const Bytes peerHello = initiatorRead2(noise, message2);
    // Both checks come before message 3, so this side shows its key and Hello to nobody unwanted.
    if (sameKey(noise.remoteStatic(), session.identity.publicKey())) fail(SelfConnection{});
    Peer peer = Peer::fromPublicKey(session.crypto, *noise.remoteStatic());
    // Only connect supplies an expected peer; a mismatch reports the id actually presented.
    if (expectedPeer && *expectedPeer != peer.deviceId()) fail(IdentityMismatch{peer.deviceId()});

    const Bytes ownHello = session.hello.encode();
    const Bytes message3 = frameHandshakeMessage(initiatorWrite3(noise, ownHello));
    co_await session.connection->write(message3);

    // Keys are split only after message 3 is written, the last handshake message of this side.
    TransportKeys keys = noise.split();
    co_return buildResult(session, keys, Role::Initiator, std::move(peer), peerHello);
}

asio::awaitable<HandshakeResult> runResponder(Session session) {
    const Preamble peerPreamble = co_await readPreamble(session.reader);
    const Preamble& own = Preamble::Current;
    const auto ownPreamble = own.encode();
    // Sent before the versions are compared, so an incompatible peer learns what this side speaks.
    co_await session.connection->write(ownPreamble);
    negotiateVersion(peerPreamble);

    // The responder builds its Noise state only after the versions agree, so an incompatible peer
    // costs no key generation.
    NoiseXx& noise = session.secrets.makeNoise(
        session.crypto, session.identity, session.secrets.makeEphemeral(session.crypto), prologue(peerPreamble, own));
    // Message 1 carries no payload.
    const Bytes message1 = co_await readHandshakeMessage(session.reader, MESSAGE_1);
    (void)responderRead1(noise, message1);

    const Bytes ownHello = session.hello.encode();
    const Bytes message2 = frameHandshakeMessage(responderWrite2(noise, ownHello));
    co_await session.connection->write(message2);

    const Bytes message3 = co_await readHandshakeMessage(session.reader, MESSAGE_3);
    const Bytes peerHello = responderRead3(noise, message3);
    // accept passes no expected peer, so for the responder the self-connection check is the only
    // identity check.
    if (sameKey(noise.remoteStatic(), session.identity.publicKey())) fail(SelfConnection{});
    Peer peer = Peer::fromPublicKey(session.crypto, *noise.remoteStatic());

    TransportKeys keys = noise.split();
    co_return buildResult(session, keys, Role::Responder, std::move(peer), peerHello);
}

// Cancels the scope's tasks only once awaited (calling `cancelAndJoin` itself cancels at once).
asio::awaitable<void> cancelAndJoin(async::TaskScope& scope) {
    co_await scope.cancelAndJoin();
}

// One side's sequence, with what the peer or the network did turned into a failed result.
asio::awaitable<HandshakeResult> attempt(Role role, Session session, std::optional<protocol::DeviceId> expectedPeer,
                                         const Watch& watch) {
    try {
        if (role == Role::Initiator) co_return co_await runInitiator(session, std::move(expectedPeer));
        co_return co_await runResponder(session);
    } catch (const HandshakeAbort& abort) {
        co_return handshake_result::Failed{abort.failure()};
    } catch (const ConnectionLostException&) {
        // A lost connection after the watchdog fired is reported as TimedOut, because the
        // watchdog's close is what ended the read or write.
        const auto reason = watch.timedOut ? ConnectionLost::Reason::TimedOut : ConnectionLost::Reason::Broken;
        co_return handshake_result::Failed{ConnectionLost{reason}};
    }
}

asio::awaitable<HandshakeResult> handshake(Role role, std::shared_ptr<RawConnection> connection,
                                           const crypto::CryptoProvider& crypto, const DeviceIdentity& identity,
                                           Hello hello, std::optional<protocol::DeviceId> expectedPeer,
                                           async::Clock& clock, async::Duration timeout) {
    // Thrown before any I/O or task starts, so nothing needs to be closed.
    if (!connection) throw std::invalid_argument("no connection");
    Hello fitted;
    try {
        fitted = fitHello(std::move(hello));
    } catch (...) {
        // An unusable Hello still closes the connection the caller handed over, then passes the
        // std::invalid_argument on.
        connection->close();
        throw;
    }

    HandshakeSecrets secrets;
    Watch watch(connection);
    // Declared after watch and secrets so it is destroyed first, while the watchdog's reference to
    // watch is still valid.
    async::TaskScope scope(co_await asio::this_coro::executor, async::TaskScope::Kind::Supervisor);
    (void)scope.launch(watchdog(watch, clock, timeout));

    // Created here so that buildResult can move it, with its buffered bytes, into the channel.
    ConnectionReader reader(connection, ConnectionReader::BUFFER_SIZE);
    const Session session{connection, reader, crypto, identity, fitted, secrets};
    // The watchdog is cancelled and waited for on every way out, a cancel of this task included.
    auto work = attempt(role, session, std::move(expectedPeer), watch);
    auto stopWatchdog = cancelAndJoin(scope);
    std::optional<HandshakeResult> result;
    std::exception_ptr failure;
    try {
        result = co_await async::withCleanup(std::move(work), std::move(stopWatchdog));
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on both the success and failure paths, before any rethrow, so the Noise state and
    // ephemeral bytes are cleared either way.
    secrets.wipe();

    if (failure) {
        // Only failures that attempt does not convert arrive here, such as a cancel of this task.
        // The connection is closed before they pass on.
        connection->close();
        std::rethrow_exception(failure);
    }
    // The watchdog fired while the last steps ran: the connection is closed under the new channel.
    if (!std::holds_alternative<handshake_result::Failed>(*result) && watch.timedOut) {
        result = handshake_result::Failed{ConnectionLost{ConnectionLost::Reason::TimedOut}};
    }
    // A failed result always leaves the connection closed, so a caller holding only the result
    // never has to close it.
    if (std::holds_alternative<handshake_result::Failed>(*result)) connection->close();
    co_return std::move(*result);
}

}  // namespace

// Rejects a record limit, platform or app version out of the protocol's bounds, but shortens the
// device name instead of rejecting it. The name is cut first by scalars, then by bytes, then until
// the whole encoded Hello fits MAX_HELLO_BYTES.
Hello fitHello(Hello hello) {
    if (hello.maxRecord < ProtocolLimits::MIN_MAX_RECORD || hello.maxRecord > ProtocolLimits::MAX_MAX_RECORD) {
        throw std::invalid_argument("maxRecord out of range");
    }
    if (hello.platform.size() > static_cast<std::size_t>(ProtocolLimits::MAX_PLATFORM_BYTES)) {
        throw std::invalid_argument("platform too long");
    }
    if (hello.app.size() > static_cast<std::size_t>(ProtocolLimits::MAX_APP_VERSION_BYTES)) {
        throw std::invalid_argument("app version too long");
    }
    // Cutting by scalars never splits a scalar, so the name stays valid text.
    hello.name = protocol::text::takeScalars(hello.name, ProtocolLimits::MAX_DEVICE_NAME_SCALARS);
    // A name within the scalar limit can still exceed the byte limit when its scalars take several
    // bytes each, so one scalar is dropped at a time.
    while (hello.name.size() > static_cast<std::size_t>(ProtocolLimits::MAX_DEVICE_NAME_BYTES)) {
        hello.name = protocol::text::dropLastScalar(hello.name);
    }
    while (hello.encode().size() > Handshake::MAX_HELLO_BYTES) {
        // Only an empty name with a Hello still too large throws, because the other fields cannot
        // be shortened.
        if (hello.name.empty()) throw std::invalid_argument("Hello does not fit in a handshake message");
        hello.name = protocol::text::dropLastScalar(hello.name);
    }
    return hello;
}

std::vector<std::uint8_t> frameHandshakeMessage(std::span<const std::uint8_t> body) {
    // Thrown as a logic error: the shown callers frame only their own Noise output, so a body this
    // large comes from this code, not from the peer.
    if (body.size() > Handshake::MAX_HANDSHAKE_MESSAGE) throw std::logic_error("handshake message exceeds its limit");
    Bytes framed(2 + body.size());
    // Big-endian, matching readHandshakeMessage: a 300-byte body gives the bytes 0x01 0x2C.
    framed[0] = static_cast<std::uint8_t>(body.size() >> 8);
    framed[1] = static_cast<std::uint8_t>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), framed.begin() + 2);
    return framed;
}

asio::awaitable<HandshakeResult> connect(std::shared_ptr<RawConnection> connection,
                                         const crypto::CryptoProvider& crypto, const DeviceIdentity& identity,
                                         Hello hello, std::optional<protocol::DeviceId> expectedPeer,
                                         async::Clock& clock, async::Duration timeout) {
    // connect is the initiator side and may name the peer it expects.
    return handshake(Role::Initiator, std::move(connection), crypto, identity, std::move(hello),
                     std::move(expectedPeer), clock, timeout);
}

asio::awaitable<HandshakeResult> accept(std::shared_ptr<RawConnection> connection, const crypto::CryptoProvider& crypto,
                                        const DeviceIdentity& identity, Hello hello, async::Clock& clock,
                                        async::Duration timeout) {
    // accept is the responder side and never checks for an expected peer.
    return handshake(Role::Responder, std::move(connection), crypto, identity, std::move(hello), std::nullopt, clock,
                     timeout);
}

}  // namespace twn::core::channel
