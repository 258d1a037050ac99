/*
 * Renders a handshake result as text. The text names the alternative, the peer's device id when
 * there is a channel, and either the parsed Hello or the parse detail.
 */
#include "core/channel/HandshakeResult.hpp"

#include "core/channel/SecureChannel.hpp"

namespace twn::core::channel {
namespace {

std::string channelText(const std::shared_ptr<SecureChannel>& channel) {
    // A null channel prints as "none" rather than being dereferenced.
    if (!channel) return "none";
    return "SecureChannel(peer=" + channel->peer().deviceId().hex() + ")";
}

}  // namespace

std::string toString(const HandshakeResult& result) {
    if (const auto* established = std::get_if<handshake_result::Established>(&result)) {
        return "Established(channel=" + channelText(established->channel) +
               ", peerHello=" + protocol::message::toString(established->peerHello) + ")";
    }
    if (const auto* invalid = std::get_if<handshake_result::InvalidHello>(&result)) {
        return "InvalidHello(channel=" + channelText(invalid->channel) + ", detail=" + invalid->detail + ")";
    }
    // Both other alternatives returned above, so std::get can only meet Failed here.
    return "Failed(failure=" + toString(std::get<handshake_result::Failed>(result).failure) + ")";
}

}  // namespace twn::core::channel
