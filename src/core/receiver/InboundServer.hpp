#pragma once
// The one part of the receiving side a stranger on the network reaches. It takes every accepted
// connection, runs the responder handshake and one ReceiverSession per connection within fixed bounds
// (handshakes in total and per address, sessions without an offer, paused connections, live
// transfers), and stands between each session and the system's Admission: one decision at a time per
// transfer, a newer connection superseding an older one at most once per interval. It also publishes
// the sessions the user should see, counts live and paused user transfers, and is the transfer lock.
//
// All bookkeeping lives on the lane, a strand over the scope's executor: each check-and-change runs
// without a wait in between, while a task that waits (for the ledger, the user, a closing session)
// lets others run. Handshakes and conversations run off the lane, so a slow peer never holds it.
// The server's tasks are children of the scope it is given; that scope must be cancelled and joined
// before the server is destroyed.

#include "core/admission/AcceptancePolicy.hpp"
#include "core/admission/Admission.hpp"
#include "core/admission/Decision.hpp"
#include "core/admission/TransferLock.hpp"
#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/ConnectionSource.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/Peer.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/DeclineReason.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/protocol/message/TransferId.hpp"
#include "core/receiver/ReceiverSession.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace twn::core::admission {
class InboundLedger;
}  // namespace twn::core::admission

namespace twn::core::receiver {

class ConnectionAdmission;

/// True when at least one item of `offer` is not a notification: such an offer is shown to the user
/// and counts against the transfer limits; an offer of notifications only (or of no items) does not.
[[nodiscard]] bool isForTheUser(const protocol::message::Offer& offer);

class InboundServer final : public admission::TransferLock {
public:
    /// Handshakes running at once; a further connection closes the oldest.
    static constexpr std::size_t MAX_HANDSHAKING = 16;
    /// Handshakes at once from one remote address; a further one closes the oldest of that address.
    static constexpr std::size_t MAX_HANDSHAKING_PER_ADDRESS = 4;
    /// Sessions waiting for their offer; a further one closes the oldest.
    static constexpr std::size_t MAX_AWAITING_OFFER = 8;
    /// Live user transfers kept connected while paused; a new user transfer beyond them closes the
    /// longest paused.
    static constexpr std::size_t MAX_PAUSED_CONNECTIONS = 16;
    /// A transfer's live session can be superseded by a newer connection at most once per interval.
    static constexpr async::Duration SUPERSESSION_INTERVAL = std::chrono::seconds(5);
    /// The longest `ifIdle` waits for a session whose connection is gone to finish ending; well
    /// inside the time a sender waits for the answer to its offer.
    static constexpr async::Duration ENDING_WAIT = std::chrono::seconds(10);
    /// Live user transfers (running, or counted while being decided) beyond which a new one is
    /// answered Busy and a resumed one dropped: the acceptance policy's limit, written once there.
    static constexpr std::int32_t MAX_LIVE_TRANSFERS = admission::AcceptancePolicy::MAX_LIVE_TRANSFERS;

    /// The sender as the handshake proved it and the offer's transfer id.
    struct TransferKey {
        protocol::DeviceId sender;
        protocol::message::TransferId transferId;
        friend auto operator<=>(const TransferKey&, const TransferKey&) = default;
    };

    /// A connection whose handshake runs.
    struct Handshaking {
        std::shared_ptr<channel::RawConnection> connection;
        std::string remoteAddress;
    };

    /// One connection's progress, filled as it advances.
    struct SessionHolder {
        /// None until the handshake completed (and again once serving has ended).
        std::shared_ptr<ReceiverSession> session;
        /// None until an offer was accepted.
        std::optional<TransferKey> key;
        /// The last offer for which the session asked a decision.
        std::optional<protocol::message::Offer> offer;
        /// Completed when the connection's serving ends, whatever the outcome.
        std::shared_ptr<async::Signal> job = std::make_shared<async::Signal>();
        /// Set by the clean-up, so a late showing step adds nothing.
        bool served = false;
    };

    /// A session whose offer was accepted.
    struct Live {
        std::shared_ptr<ReceiverSession> session;
        std::shared_ptr<async::Signal> job;
        /// The transfer counts as a user transfer.
        bool forTheUser = false;
    };

    /// Who holds a transfer key: a decision of one of its offers, or work of `ifIdle` or `cancel`
    /// (its job completes when that work ends).
    struct Deciding {
        std::shared_ptr<ReceiverSession> session;
    };
    struct Changing {
        std::shared_ptr<async::Signal> job;
    };
    using Claim = std::variant<Deciding, Changing>;

    using HelloSource = std::function<protocol::message::Hello()>;
    using DeclinedCallback =
        std::function<void(const channel::Peer&, const protocol::message::Offer&, protocol::message::DeclineReason)>;

    /// Everything given is kept by reference except the admission and the callbacks; each must
    /// outlive the server. `hello` is called anew for each connection.
    InboundServer(async::TaskScope& scope, channel::ConnectionSource& source, const crypto::CryptoProvider& crypto,
                  const channel::DeviceIdentity& identity, HelloSource hello, admission::InboundLedger& ledger,
                  std::shared_ptr<admission::Admission> admission, async::Clock& clock,
                  ReceiverSession::FailureCallback onUnexpectedFailure, DeclinedCallback onDeclined);
    ~InboundServer() override;

    /// Launches the accept loop in the scope, on the lane, and returns its task. Called once. The loop
    /// ends when the source reports no more connections; sessions already running go on.
    async::TaskHandle<void> start();

    /// The sessions the user should see, in the order their offers arrived.
    [[nodiscard]] const async::Observable<std::vector<std::shared_ptr<ReceiverSession>>>& transfers() const {
        return transfers_;
    }
    /// Accepted user transfers whose session is not paused. Any thread.
    [[nodiscard]] std::int32_t liveTransferCount() const;
    /// Accepted user transfers whose session is paused. Any thread.
    [[nodiscard]] std::int32_t pausedTransferCount() const;

    /// Runs `work` and answers true only while no session of the transfer is live or being decided
    /// and no other such work runs for it; otherwise answers false. A live session whose connection
    /// is already gone is only finishing its end (storing what it held, its record): that end is
    /// waited for, at most ENDING_WAIT, so a sender that comes back right after a crash takes its
    /// partial files over whichever side is faster. Any other answer comes at once.
    [[nodiscard]] asio::awaitable<bool> ifIdle(protocol::DeviceId sender, protocol::message::TransferId transferId,
                                               Work work) override;

    /// Cancels the transfer: waits out `ifIdle` or `cancel` work running for it, then asks the
    /// session deciding or receiving it to cancel and returns that session; with no such session it
    /// runs `whenIdle` under the transfer's claim and returns null.
    [[nodiscard]] asio::awaitable<std::shared_ptr<ReceiverSession>> cancel(protocol::DeviceId sender,
                                                                           protocol::message::TransferId transferId,
                                                                           Work whenIdle);

private:
    friend class ConnectionAdmission;

    // Each runs its body on the lane (from wherever it is awaited).
    template <class T>
    asio::awaitable<T> onLane(asio::awaitable<T> work);
    template <class T>
    asio::awaitable<T> offLane(asio::awaitable<T> work);

    asio::awaitable<void> admit();
    asio::awaitable<void> serve(std::shared_ptr<Handshaking> handshaking);
    asio::awaitable<void> show(std::shared_ptr<SessionHolder> holder, std::shared_ptr<ReceiverSession> session);
    asio::awaitable<admission::Decision> decideLaned(std::shared_ptr<SessionHolder> holder, channel::Peer peer,
                                                     protocol::message::Hello peerHello,
                                                     protocol::message::Offer offer);
    asio::awaitable<admission::Decision> decideAlone(std::shared_ptr<SessionHolder> holder, channel::Peer peer,
                                                     protocol::message::Hello peerHello, protocol::message::Offer offer,
                                                     TransferKey key);
    asio::awaitable<void> withdrawnLaned(channel::Peer peer, protocol::message::Offer offer,
                                         admission::InboundOutcome outcome);
    asio::awaitable<bool> ifIdleLaned(TransferKey key, Work work);
    /// Waits, at most ENDING_WAIT, for the live session of `key` to end when its input has ended.
    asio::awaitable<void> awaitEnding(const TransferKey& key);
    asio::awaitable<std::shared_ptr<ReceiverSession>> cancelLaned(TransferKey key, Work whenIdle);
    asio::awaitable<void> claimWhile(TransferKey key, Work work);

    // For ConnectionAdmission: the whole decision and the withdrawal, on the lane.
    asio::awaitable<admission::Decision> decide(std::shared_ptr<SessionHolder> holder, channel::Peer peer,
                                                protocol::message::Hello peerHello, protocol::message::Offer offer);
    asio::awaitable<void> withdrawn(channel::Peer peer, protocol::message::Offer offer,
                                    admission::InboundOutcome outcome);

    /// The clean-up of one connection's serving; never waits.
    void endServing(SessionHolder& holder, const std::shared_ptr<ReceiverSession>& session);
    void removeAwaitingOffer(const std::shared_ptr<ReceiverSession>& session);
    void publishLive();
    [[nodiscard]] std::shared_ptr<const std::vector<Live>> liveSnapshot() const;

    async::TaskScope& scope_;
    channel::ConnectionSource& source_;
    const crypto::CryptoProvider& crypto_;
    const channel::DeviceIdentity& identity_;
    HelloSource hello_;
    admission::InboundLedger& ledger_;
    std::shared_ptr<admission::Admission> admission_;
    async::Clock& clock_;
    ReceiverSession::FailureCallback onUnexpectedFailure_;
    DeclinedCallback onDeclined_;

    asio::any_io_executor baseExecutor_;
    asio::strand<asio::any_io_executor> lane_;

    async::Observable<std::vector<std::shared_ptr<ReceiverSession>>> transfers_;
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const std::vector<Live>> liveSnapshot_;

    // On the lane only.
    std::vector<std::shared_ptr<Handshaking>> handshaking_;
    std::vector<std::shared_ptr<ReceiverSession>> awaitingOffer_;
    std::map<TransferKey, Live> live_;
    std::map<TransferKey, Claim> claims_;
    std::map<TransferKey, async::TimeMark> supersessions_;
    std::int32_t decidingCount_ = 0;
};

}  // namespace twn::core::receiver
