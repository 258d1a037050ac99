#pragma once
// The device handshake that turns a fresh connection into an authenticated, encrypted channel:
// preambles and version negotiation, then "Noise_XX_25519_AESGCM_SHA256" in three framed messages
// carrying each side's Hello. Whatever the peer or the network does comes back as a
// `HandshakeResult`; only misuse by the caller and cancellation throw. The whole handshake runs under
// a time limit kept by a watchdog that closes the connection, and every secret it made is
// overwritten with zeros on every way out.

#include "core/async/Clock.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeResult.hpp"
#include "core/channel/NoiseXx.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/Hello.hpp"

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace twn::core::channel {

/// The handshake's fixed numbers and protocol label, the same on every device.
struct Handshake final {
    Handshake() = delete;

    /// The time limit every caller passes.
    static constexpr async::Duration HANDSHAKE_TIMEOUT = std::chrono::seconds(10);
    /// Mixed into the handshake hash ahead of both preambles, so only peers of this protocol agree.
    static constexpr std::array<std::uint8_t, 10> PROLOGUE_LABEL = {'t', 'a', 'r', 'n', 'w', 'i', 'c', 'k', '/', '3'};
    /// The largest handshake message body.
    static constexpr std::size_t MAX_HANDSHAKE_MESSAGE = 1024;
    /// The largest encoded Hello: a message less the responder's ephemeral key, its encrypted
    /// static key and the payload's tag.
    static constexpr std::size_t MAX_HELLO_BYTES =
        MAX_HANDSHAKE_MESSAGE - NoiseXx::KEY_LENGTH - NoiseXx::ENCRYPTED_KEY_LENGTH - NoiseXx::TAG_LENGTH;
};

/// The initiator, on a connection this side opened. With `expectedPeer`, any other device ends the
/// handshake with `IdentityMismatch` before this side shows its key or its Hello.
/// `hello` is checked first: a `maxRecord` outside 16384..1048576, a platform over 16 bytes or an
/// app version over 32 bytes throw std::invalid_argument ("maxRecord out of range", "platform too
/// long", "app version too long"), as does a Hello that cannot be fitted ("Hello does not fit in a
/// handshake message"); the connection is closed first. Time is measured on `clock`.
[[nodiscard]] asio::awaitable<HandshakeResult> connect(std::shared_ptr<RawConnection> connection,
                                                       const crypto::CryptoProvider& crypto,
                                                       const DeviceIdentity& identity, protocol::message::Hello hello,
                                                       std::optional<protocol::DeviceId> expectedPeer,
                                                       async::Clock& clock, async::Duration timeout);

/// The responder, on an accepted connection; it accepts any device (admission is the caller's
/// business). `hello` is checked and fitted as for `connect`.
[[nodiscard]] asio::awaitable<HandshakeResult> accept(std::shared_ptr<RawConnection> connection,
                                                      const crypto::CryptoProvider& crypto,
                                                      const DeviceIdentity& identity, protocol::message::Hello hello,
                                                      async::Clock& clock, async::Duration timeout);

/// This side's Hello as it goes on the wire: the limits checked (the std::invalid_argument texts of
/// `connect`), the name cut to 64 scalars and 256 bytes, then shortened one scalar at a time until
/// the encoded Hello fits in `Handshake::MAX_HELLO_BYTES`.
[[nodiscard]] protocol::message::Hello fitHello(protocol::message::Hello hello);

/// The 2-byte big-endian length followed by `body`. A body over `Handshake::MAX_HANDSHAKE_MESSAGE`
/// bytes is our own fault: std::logic_error("handshake message exceeds its limit").
[[nodiscard]] std::vector<std::uint8_t> frameHandshakeMessage(std::span<const std::uint8_t> body);

}  // namespace twn::core::channel
