/*
 * Pure rules that turn what a reach found, and how a conversation ended, into the delivery loop's
 * verdict, plus log text for both. rank lets the race keep the most telling failed reach. The two
 * attemptFor overloads map a failed reach or a finished conversation to Final, Unreached, Lost or
 * LostAfterConfirming. isProgress judges whether the receiver's held bytes grew enough.
 */
#include "core/sender/AttemptRules.hpp"

#include "core/session/ValueText.hpp"

#include <algorithm>

namespace twn::core::sender {

namespace value_text = session::value_text;

namespace {

// Merges one lambda per alternative for std::visit; because no lambda here is generic, an
// alternative left unhandled fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string toString(const Reached& reached) {
    return std::visit(
        Overloaded{
            [](const reached::Peer& peer) { return "Peer(peer=" + peer.ready.peer.deviceId().hex() + ")"; },
            [](const reached::WrongPeer& wrong) {
                // A WrongPeer without a failure is the invalid-Hello case and prints as "null".
                return "WrongPeer(failure=" +
                       (wrong.failure ? channel::toString(*wrong.failure) : std::string("null")) + ")";
            },
            [](const reached::Nobody&) { return std::string("Nobody"); },
        },
        reached);
}

std::string toString(const Attempt& attempt) {
    return std::visit(
        Overloaded{
            [](const sender_attempt::Final& final) { return "Final(result=" + toString(final.result) + ")"; },
            [](const sender_attempt::Unreached&) { return std::string("Unreached"); },
            [](const sender_attempt::Lost& lost) {
                return "Lost(progress=" + value_text::of(lost.progress) +
                       ", startedAt=" + value_text::of(std::optional<async::TimeMark>(lost.startedAt)) + ")";
            },
            [](const sender_attempt::LostAfterConfirming& lost) {
                return "LostAfterConfirming(peer=" + lost.peer.hex() + ")";
            },
        },
        attempt);
}

namespace attempt_rules {

int rank(const Reached& reached) {
    const auto* wrong = std::get_if<reached::WrongPeer>(&reached);
    // Peer and Nobody both rank 0, so any WrongPeer outranks Nobody.
    if (wrong == nullptr) return 0;
    if (!wrong->failure) return 3;
    // By alternative, so that every failure has its place: only a lost connection is worth less
    // than a device that answered and could not be verified.
    namespace hf = channel::handshake_failure;
    return std::visit(Overloaded{
                          [](const hf::NoCommonVersion&) { return 4; },
                          [](const hf::BadPreamble&) { return 2; },
                          [](const hf::Malformed&) { return 2; },
                          [](const hf::DecryptionFailed&) { return 2; },
                          [](const hf::DegenerateKey&) { return 2; },
                          [](const hf::IdentityMismatch&) { return 2; },
                          [](const hf::SelfConnection&) { return 2; },
                          [](const hf::ConnectionLost&) { return 1; },
                      },
                      *wrong->failure);
}

Attempt attemptFor(const reached::WrongPeer& wrong, bool accepted) {
    // No failure means the receiver's Hello was invalid, so the send ends as Failed with
    // InvalidMessage, marked as not caused by the peer.
    if (!wrong.failure) {
        return sender_attempt::Final{send_result::Failed{protocol::message::ErrorCode::InvalidMessage, false}};
    }
    if (const auto* version = std::get_if<channel::handshake_failure::NoCommonVersion>(&*wrong.failure)) {
        return sender_attempt::Final{send_result::Incompatible{version->peerIsOlder}};
    }
    // A security failure ends the send only while no receiver has accepted yet. After an
    // acceptance, and for every other failure kind, the attempt is Unreached and the loop may try
    // again.
    if (channel::kindOf(*wrong.failure) == channel::HandshakeFailureKind::Security && !accepted) {
        return sender_attempt::Final{send_result::CouldNotVerify{}};
    }
    return sender_attempt::Unreached{};
}

Attempt attemptFor(const OutboundOutcome& outcome, bool confirmedByUser, bool accepted, const protocol::DeviceId& peer,
                   async::TimeMark startedAt) {
    namespace oo = outbound_outcome;
    return std::visit(
        Overloaded{
            [](const oo::Completed&) -> Attempt { return sender_attempt::Final{send_result::Completed{}}; },
            [](const oo::Declined& declined) -> Attempt {
                // A Decline whose reason is Cancelled is reported as a cancel by the peer, not as
                // a decline.
                if (declined.reason == protocol::message::DeclineReason::Cancelled) {
                    return sender_attempt::Final{send_result::Cancelled{true}};
                }
                return sender_attempt::Final{send_result::Declined{declined.reason}};
            },
            [](const oo::Cancelled& cancelled) -> Attempt {
                return sender_attempt::Final{send_result::Cancelled{cancelled.byPeer}};
            },
            [](const oo::Failed& failed) -> Attempt {
                return sender_attempt::Final{send_result::Failed{failed.code, failed.byPeer}};
            },
            [](const oo::NotSupported&) -> Attempt { return sender_attempt::Final{send_result::NotSupported{}}; },
            [&](const oo::ConnectionLost& lost) -> Attempt {
                // Example: progress none, confirmed true and accepted false gives
                // LostAfterConfirming. Any Accept in this conversation, or an earlier acceptance,
                // gives Lost instead.
                if (!lost.progress && confirmedByUser && !accepted) return sender_attempt::LostAfterConfirming{peer};
                return sender_attempt::Lost{lost.progress, startedAt};
            },
        },
        outcome);
}

bool isProgress(std::optional<std::int64_t> best, std::int64_t progress, std::int64_t total) {
    if (!best) return true;
    // The bar is PROGRESS_STEP, or what remains when that is less. With total 3 MiB, best 2.5 MiB
    // and progress 2.9 MiB, 0.1 MiB remains, so growth of 0.4 MiB counts. With best 0 and progress
    // 0.5 MiB of 3 MiB it does not. At progress equal to total the bar is 0.
    return progress - *best >= std::min(PROGRESS_STEP, total - progress);
}

}  // namespace attempt_rules

}  // namespace twn::core::sender
