#pragma once
// What one reach found and what one attempt means to the delivery loop, with the pure rules that
// decide them: which failed reach is most telling, what a reach or a conversation leaves an attempt
// with, and which growth of the receiver's held bytes counts as progress.

#include "core/async/Clock.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/sender/OutboundOutcome.hpp"
#include "core/sender/SendResult.hpp"
#include "core/sender/SenderSession.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace twn::core::sender {

/// What one reach found.
namespace reached {
/// A candidate led to the expected device; its session is ready to run.
struct Peer {
    SenderSession::Ready ready;
};
/// The most telling failure among candidates whose connection opened but gave no session; none when
/// the receiver's Hello was invalid (it has been answered with Error "invalid_message").
struct WrongPeer {
    std::optional<channel::HandshakeFailure> failure;
};
/// No candidate's connection opened, or there were none.
struct Nobody {};
}  // namespace reached

using Reached = std::variant<reached::Peer, reached::WrongPeer, reached::Nobody>;

/// "Peer(peer=<id>)", "WrongPeer(failure=IdentityMismatch(...))", "WrongPeer(failure=null)", "Nobody".
[[nodiscard]] std::string toString(const Reached& reached);

/// What one attempt reports to the delivery loop.
namespace sender_attempt {
/// The send is over with `result`.
struct Final {
    SendResult result;
    friend bool operator==(const Final&, const Final&) = default;
};
/// The device stayed out of reach: no connection, or a handshake failure worth another try.
struct Unreached {
    friend bool operator==(const Unreached&, const Unreached&) = default;
};
/// A conversation ran and lost its connection. `progress`: the bytes the receiver held by its Accept
/// in this conversation, none when it never accepted in it; `startedAt`: when the conversation began.
struct Lost {
    std::optional<std::int64_t> progress;
    async::TimeMark startedAt;
    friend bool operator==(const Lost&, const Lost&) = default;
};
/// The user confirmed `peer` in this conversation, but it was lost before any receiver had accepted.
struct LostAfterConfirming {
    protocol::DeviceId peer;
    friend bool operator==(const LostAfterConfirming&, const LostAfterConfirming&) = default;
};
}  // namespace sender_attempt

using Attempt = std::variant<sender_attempt::Final, sender_attempt::Unreached, sender_attempt::Lost,
                             sender_attempt::LostAfterConfirming>;

/// "Final(result=Completed)", "Unreached", "Lost(progress=5, startedAt=<ns>)", "LostAfterConfirming(peer=<id>)".
[[nodiscard]] std::string toString(const Attempt& attempt);

namespace attempt_rules {

/// Growth of the receiver's held bytes that counts as progress, unless less remains.
inline constexpr std::int64_t PROGRESS_STEP = 1048576;

/// How telling a reach result is: higher wins, a tie keeps the earlier one. By the handshake
/// failure's alternative: no common version 4, invalid Hello 3, a security failure 2, a lost
/// connection 1, nobody (and a peer) 0.
[[nodiscard]] int rank(const Reached& reached);
/// What a reach that found no session means for an attempt, given whether a receiver had ever
/// accepted the transfer.
[[nodiscard]] Attempt attemptFor(const reached::WrongPeer& wrong, bool accepted);
/// What a finished conversation means for an attempt.
[[nodiscard]] Attempt attemptFor(const OutboundOutcome& outcome, bool confirmedByUser, bool accepted,
                                 const protocol::DeviceId& peer, async::TimeMark startedAt);
/// Whether a conversation whose receiver held `progress` bytes at its Accept made progress, after
/// `best` bytes so far in this run, of `total`: the first report always does, later ones when they
/// grew by PROGRESS_STEP or by everything that remained.
[[nodiscard]] bool isProgress(std::optional<std::int64_t> best, std::int64_t progress, std::int64_t total);

}  // namespace attempt_rules

}  // namespace twn::core::sender
