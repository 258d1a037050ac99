#pragma once
// Learning the name a known device gives itself: connect as if to send, read the Hello that comes
// with the handshake, and end the conversation with Cancel before any offer.

#include "core/async/Clock.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/sender/Connector.hpp"

#include <cstddef>
#include <optional>

#include <asio/awaitable.hpp>

namespace twn::core::sender {

/// At most this many of the connector's candidates are tried, one after another.
inline constexpr std::size_t ASK_NAME_CANDIDATES = 8;

/// The Hello of the device `expected`, from the first of the connector's candidates whose handshake
/// proves it; none when none does. Failures of the connector or of a candidate's `open` pass on.
[[nodiscard]] asio::awaitable<std::optional<protocol::message::Hello>> askName(
    Connector& connector, const crypto::CryptoProvider& crypto, const channel::DeviceIdentity& identity,
    protocol::message::Hello hello, protocol::DeviceId expected, async::Clock& clock);

}  // namespace twn::core::sender
