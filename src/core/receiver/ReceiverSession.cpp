/*
 * Builds and runs a receiver session. `accept` runs the responder handshake over a monitored
 * connection and either returns a session or explains why there is none. `run` hosts the
 * conversation in a fail-together task scope and completes `finished_` on every way out.
 * `converse` starts the keep-alive and the inbox, ties their stopping to a guard, runs one
 * ReceiverConversation and publishes the Ended state. The pause mark is one atomic that any thread
 * may read.
 */
#include "core/receiver/ReceiverSession.hpp"

#include "core/channel/Handshake.hpp"
#include "core/channel/HandshakeResult.hpp"
#include "core/receiver/ReceiverConversation.hpp"
#include "core/session/Closing.hpp"
#include "core/session/Inbox.hpp"
#include "core/session/Liveness.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace twn::core::receiver {

namespace {

namespace message = protocol::message;
namespace handshake_result = channel::handshake_result;

/// Stops what a run started, on every way out of it; cancelling never waits.
class RunGuard {
public:
    // Takes over the keep-alive handle and keeps references to the inbox and channel; it must be
    // destroyed before the inbox it refers to.
    RunGuard(async::TaskHandle<void> keepAlive, session::Inbox& inbox, std::shared_ptr<channel::SecureChannel> channel)
        : keepAlive_(std::move(keepAlive)), inbox_(inbox), channel_(std::move(channel)) {}
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    // Runs on normal return, on exception and on coroutine teardown, so the keep-alive, the inbox
    // and the channel stop together whichever way the conversation ends.
    ~RunGuard() {
        keepAlive_.cancel();
        inbox_.cancel();
        channel_->close();
    }

private:
    async::TaskHandle<void> keepAlive_;
    session::Inbox& inbox_;
    std::shared_ptr<channel::SecureChannel> channel_;
};

}  // namespace

asio::awaitable<ReceiverSession::AcceptResult> ReceiverSession::accept(
    std::shared_ptr<channel::RawConnection> connection, const crypto::CryptoProvider& crypto,
    const channel::DeviceIdentity& identity, message::Hello hello, std::shared_ptr<admission::Admission> admission,
    async::Clock& clock, async::Duration offerTimeout, FailureCallback onUnexpectedFailure) {
    auto monitored = std::make_shared<session::MonitoredConnection>(std::move(connection), clock);
    channel::HandshakeResult result = co_await channel::accept(monitored, crypto, identity, std::move(hello), clock,
                                                               channel::Handshake::HANDSHAKE_TIMEOUT);
    // The session keeps the monitored wrapper, not the raw connection, so the clock it holds later
    // dates pause marks.
    if (auto* established = std::get_if<handshake_result::Established>(&result)) {
        auto session = std::make_shared<ReceiverSession>(std::move(established->channel), std::move(monitored),
                                                         std::move(established->peerHello), std::move(admission),
                                                         offerTimeout, std::move(onUnexpectedFailure));
        co_return Ready{std::move(session)};
    }
    // A Hello that fails validation still gets a terminal Error InvalidMessage on the new channel.
    // The NoSession then carries no handshake failure.
    if (auto* invalid = std::get_if<handshake_result::InvalidHello>(&result)) {
        message::ControlMessage refusal = message::Error{message::ErrorCode::InvalidMessage, std::nullopt};
        co_await session::Closing::sendTerminal(invalid->channel, std::move(refusal), clock);
        co_return NoSession{};
    }
    // Any result that is neither Established nor InvalidHello is read as Failed.
    co_return NoSession{std::get<handshake_result::Failed>(result).failure};
}

ReceiverSession::ReceiverSession(std::shared_ptr<channel::SecureChannel> channel,
                                 std::shared_ptr<session::MonitoredConnection> connection, message::Hello peerHello,
                                 std::shared_ptr<admission::Admission> admission, async::Duration offerTimeout,
                                 FailureCallback onUnexpectedFailure)
    : channel_(std::move(channel)),
      connection_(std::move(connection)),
      peerHello_(std::move(peerHello)),
      admission_(std::move(admission)),
      offerTimeout_(offerTimeout),
      onUnexpectedFailure_(std::move(onUnexpectedFailure)) {}

asio::awaitable<admission::InboundOutcome> ReceiverSession::run() {
    // Holds a strong reference across every suspension, so the session object outlives the run
    // even if its caller drops it; this requires the session to be owned by a shared_ptr.
    auto self = shared_from_this();
    auto body = [self](async::TaskScope& scope) { return self->converse(scope); };
    std::optional<admission::InboundOutcome> outcome;
    std::exception_ptr failure;
    try {
        // FailTogether: a failure in any child task, such as the keep-alive, also ends the
        // conversation.
        outcome = co_await async::TaskScope::run(async::TaskScope::Kind::FailTogether, std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed run publishes no Ended state: whoever waits for the session to be gone waits for this.
    (void)finished_.complete();
    // `outcome` is read only when no exception was caught, so it is always set here.
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*outcome);
}

asio::awaitable<admission::InboundOutcome> ReceiverSession::converse(async::TaskScope& scope) {
    auto keepAlive = session::Liveness::launchKeepAlive(scope, channel_, connection_);
    session::Inbox inbox(scope, channel_);
    // Declared after `inbox`, so it is destroyed before it and its reference stays valid in its
    // destructor.
    RunGuard guard(std::move(keepAlive), inbox, channel_);
    ReceiverConversation conversation(*this, scope, inbox);
    admission::InboundOutcome outcome = co_await conversation.run();
    // Reached only when the conversation returns an outcome; an exception skips the Ended state.
    state_.set(ReceiverState::Ended{outcome});
    co_return outcome;
}

std::optional<async::TimeMark> ReceiverSession::pauseMark() const {
    const std::int64_t mark = pauseMark_.load();
    // NO_MARK is the minimum int64, a value a real mark is taken never to have, so it stands for
    // no hold.
    if (mark == NO_MARK) return std::nullopt;
    return async::TimeMark{async::Duration(mark)};
}

void ReceiverSession::updatePauseMark(bool holding) {
    if (!holding) {
        pauseMark_.store(NO_MARK);
        return;
    }
    std::int64_t expected = NO_MARK;
    // The exchange succeeds only while the mark is NO_MARK, so the first hold's time survives
    // later holds. For example, a hold at 10 s and the peer's at 15 s leave 10 s until
    // `updatePauseMark(false)` clears it.
    pauseMark_.compare_exchange_strong(expected, connection_->clock().now().sinceOrigin.count());
}

}  // namespace twn::core::receiver
