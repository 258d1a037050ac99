#pragma once
// What a handshake ends with: an authenticated channel with the peer's Hello, a channel whose peer
// sent a Hello that does not parse, or a failure (the connection is then already closed).

#include "core/channel/HandshakeFailure.hpp"
#include "core/protocol/message/Hello.hpp"

#include <memory>
#include <string>
#include <variant>

namespace twn::core::channel {

class SecureChannel;

namespace handshake_result {

/// The handshake succeeded and the peer's Hello is valid; the channel's peer limit is its `maxRecord`.
struct Established {
    std::shared_ptr<SecureChannel> channel;
    protocol::message::Hello peerHello;
};

/// The handshake succeeded but the peer's Hello did not parse. The channel is usable, with the
/// smallest record limit for the peer, so the caller can still tell the peer why it closes.
struct InvalidHello {
    std::shared_ptr<SecureChannel> channel;
    std::string detail;
};

/// No channel; the connection has been closed.
struct Failed {
    HandshakeFailure failure;
};

}  // namespace handshake_result

using HandshakeResult =
    std::variant<handshake_result::Established, handshake_result::InvalidHello, handshake_result::Failed>;

/// "Established(channel=SecureChannel(peer=<id>), peerHello=Hello(...))",
/// "InvalidHello(channel=SecureChannel(peer=<id>), detail=...)", "Failed(failure=SelfConnection)".
[[nodiscard]] std::string toString(const HandshakeResult& result);

}  // namespace twn::core::channel
