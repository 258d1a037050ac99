#pragma once
// The receiving side of one incoming connection: the responder handshake, then one conversation with
// the sender — wait for the Offer, ask the Admission, answer, receive the items into the accepted
// transfer and end with an InboundOutcome — publishing its state and its pause mark on the way.

#include "core/admission/Admission.hpp"
#include "core/admission/InboundOutcome.hpp"
#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/channel/Peer.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/receiver/ReceiverState.hpp"
#include "core/session/MonitoredConnection.hpp"
#include "core/session/ReceiverTiming.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

namespace twn::core::receiver {

class ReceiverConversation;

class ReceiverSession : public std::enable_shared_from_this<ReceiverSession> {
public:
    /// The wait for the Offer that the inbound server passes to `accept`.
    static constexpr async::Duration OFFER_TIMEOUT = std::chrono::seconds(120);
    /// Bounds writing Accept, Pause or Resume; the base of the no-progress deadline.
    static constexpr async::Duration REPLY_TIMEOUT = session::ReceiverTiming::REPLY_TIMEOUT;
    static constexpr std::int64_t BYTES_PER_EXTRA_SECOND = session::ReceiverTiming::ALLOWANCE_BYTES_PER_SECOND;

    /// The time a peer needs to hash `bytes`: whole seconds of 16 MiB each, rounded toward zero.
    [[nodiscard]] static constexpr async::Duration allowanceFor(std::int64_t bytes) {
        return session::ReceiverTiming::allowanceFor(bytes);
    }

    /// Given every failure that no rule of the conversation expects.
    using FailureCallback = std::function<void(std::exception_ptr)>;

    struct Ready {
        std::shared_ptr<ReceiverSession> session;
    };
    /// No session: the handshake failed (`failure`), or the peer's Hello was invalid (none; the peer
    /// was told Error "invalid_message").
    struct NoSession {
        std::optional<channel::HandshakeFailure> failure;
    };
    using AcceptResult = std::variant<Ready, NoSession>;

    /// The responder handshake over `connection` (bounded by the handshake's own limit) and, when it
    /// succeeds, the session, waiting for its `run`. `clock` must outlive the session.
    [[nodiscard]] static asio::awaitable<AcceptResult> accept(std::shared_ptr<channel::RawConnection> connection,
                                                              const crypto::CryptoProvider& crypto,
                                                              const channel::DeviceIdentity& identity,
                                                              protocol::message::Hello hello,
                                                              std::shared_ptr<admission::Admission> admission,
                                                              async::Clock& clock, async::Duration offerTimeout,
                                                              FailureCallback onUnexpectedFailure);

    ReceiverSession(std::shared_ptr<channel::SecureChannel> channel,
                    std::shared_ptr<session::MonitoredConnection> connection, protocol::message::Hello peerHello,
                    std::shared_ptr<admission::Admission> admission, async::Duration offerTimeout,
                    FailureCallback onUnexpectedFailure);
    ReceiverSession(const ReceiverSession&) = delete;
    ReceiverSession& operator=(const ReceiverSession&) = delete;

    /// The conversation, once per session. Its child tasks end with it; the channel is closed on
    /// every way out. A failure of the decision, or an error of the runtime, propagates (no Ended
    /// state is published then).
    [[nodiscard]] asio::awaitable<admission::InboundOutcome> run();

    /// Asks the conversation to end from this side: silently before the Offer, with Decline
    /// "cancelled" while deciding, with Cancel afterwards. Any thread, any number of times.
    void cancel() { cancelSignal_.complete(); }

    [[nodiscard]] const channel::Peer& peer() const { return channel_->peer(); }
    /// The secure channel; closing it ends the conversation as on a lost connection (how the inbound
    /// server drops a connection for a limit).
    [[nodiscard]] const std::shared_ptr<channel::SecureChannel>& channel() const { return channel_; }
    [[nodiscard]] const protocol::message::Hello& peerHello() const { return peerHello_; }
    [[nodiscard]] const async::Observable<ReceiverState>& state() const { return state_; }
    /// Completed once `run` has ended, whatever the way: with an outcome (after the Ended state),
    /// a failure or a cancel. What to wait for when the session must be gone.
    [[nodiscard]] const async::Signal& finished() const { return finished_; }
    /// Since when either side holds the transfer; none while neither does. Any thread.
    [[nodiscard]] std::optional<async::TimeMark> pauseMark() const;

private:
    friend class ReceiverConversation;

    static constexpr std::int64_t NO_MARK = std::numeric_limits<std::int64_t>::min();

    [[nodiscard]] asio::awaitable<admission::InboundOutcome> converse(async::TaskScope& scope);
    /// Keeps the mark while either side holds, takes the present time when a hold begins, clears it
    /// when both let go.
    void updatePauseMark(bool holding);

    std::shared_ptr<channel::SecureChannel> channel_;
    std::shared_ptr<session::MonitoredConnection> connection_;
    protocol::message::Hello peerHello_;
    std::shared_ptr<admission::Admission> admission_;
    async::Duration offerTimeout_;
    FailureCallback onUnexpectedFailure_;
    async::Observable<ReceiverState> state_{ReceiverState::AwaitingOffer{}};
    async::Signal cancelSignal_;
    async::Signal finished_;
    std::atomic<std::int64_t> pauseMark_{NO_MARK};
};

}  // namespace twn::core::receiver
