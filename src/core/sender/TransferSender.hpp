#pragma once
// Delivers one outgoing transfer to one device across as many attempts as it takes: each attempt
// races the device's candidate connections, proves the device and runs one sender conversation;
// between attempts the retry schedule decides, waits end early on news (a new candidate, a network
// change), holds wait in shorter steps, and every way of ending becomes one SendResult.

#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/channel/Peer.hpp"
#include "core/crypto/CryptoProvider.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/RetrySchedule.hpp"
#include "core/protocol/message/Hello.hpp"
#include "core/sender/AttemptRules.hpp"
#include "core/sender/CandidateRace.hpp"
#include "core/sender/Connector.hpp"
#include "core/sender/DeliveryWaits.hpp"
#include "core/sender/ItemsSent.hpp"
#include "core/sender/NetworkMonitor.hpp"
#include "core/sender/OutboundOutcome.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SendProgress.hpp"
#include "core/sender/SendResult.hpp"
#include "core/sender/SenderSession.hpp"
#include "core/session/Paused.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::core::sender {

class TransferSender {
public:
    /// The jitter added to a back-off lies in [0, MAX_JITTER), in whole milliseconds.
    static constexpr async::Duration MAX_JITTER = std::chrono::milliseconds(500);

    /// Told of every device reached, before its conversation runs.
    using Met = std::function<asio::awaitable<void>(channel::Peer, protocol::message::Hello)>;
    /// A uniformly distributed random number; the jitter is drawn from it.
    using Random = std::function<std::uint64_t()>;

    /// Only stores its arguments; nothing starts before `run`. `crypto`, `identity`, `clock` and
    /// `pool` (prefix hashes) must outlive the sender. `expectedPeer` none accepts whichever device
    /// answers; `confirm` none sends without asking; `met` may be empty.
    TransferSender(std::shared_ptr<OutboundTransfer> transfer, std::shared_ptr<Connector> connector,
                   const crypto::CryptoProvider& crypto, const channel::DeviceIdentity& identity,
                   protocol::message::Hello hello, std::optional<protocol::DeviceId> expectedPeer,
                   SenderSession::Confirm confirm, std::shared_ptr<NetworkMonitor> network, async::Clock& clock,
                   Random random, protocol::RetrySchedule::Timing retryTiming, Met met, asio::thread_pool& pool);
    TransferSender(const TransferSender&) = delete;
    TransferSender& operator=(const TransferSender&) = delete;

    /// Delivers the transfer and gives how it ended; its last act publishes `Ended` with the result.
    /// Called once. Failures of the connector, the network monitor, a source or `met` pass out, and
    /// so does a cancel of the calling task (a running conversation is then closed at once).
    [[nodiscard]] asio::awaitable<SendResult> run();

    // The user's wishes: any thread, any time, never waiting for the core.
    /// Ends the send: a running conversation sends Cancel; a waiting loop, and a reach with no
    /// connection in flight, end at once.
    void cancel();
    /// Holds the transfer by this side, the hold counted from `pausedFor` ago (a held send taken over
    /// from an earlier run passes the time it was already held). Nothing once the send has ended.
    void pause(async::Duration pausedFor);
    /// Releases this side's hold.
    void resume();

    [[nodiscard]] const async::Observable<SendProgress>& progress() const { return progress_; }
    /// Who holds the transfer while `run` runs; none otherwise.
    [[nodiscard]] const async::Observable<std::optional<session::Paused>>& paused() const { return paused_; }
    /// What the attempts so far sent of each item.
    [[nodiscard]] ItemsSent itemsSent() const { return transfer_->itemsSent(); }
    /// The failure of the latest handshake that failed during a reach; never cleared.
    [[nodiscard]] std::optional<channel::HandshakeFailure> lastHandshakeFailure() const;

    // The attempt rules, under the sender's name.
    [[nodiscard]] static int rank(const Reached& reached) { return attempt_rules::rank(reached); }
    [[nodiscard]] static Attempt attemptFor(const reached::WrongPeer& wrong, bool accepted) {
        return attempt_rules::attemptFor(wrong, accepted);
    }
    [[nodiscard]] static Attempt attemptFor(const OutboundOutcome& outcome, bool confirmedByUser, bool accepted,
                                            const protocol::DeviceId& peer, async::TimeMark startedAt) {
        return attempt_rules::attemptFor(outcome, confirmedByUser, accepted, peer, startedAt);
    }
    [[nodiscard]] static bool isProgress(std::optional<std::int64_t> best, std::int64_t progress, std::int64_t total) {
        return attempt_rules::isProgress(best, progress, total);
    }

    /// One attempt: reach the device, run one conversation, condense it. `publish` false leaves
    /// `progress` alone and reaches on through the user's cancel (the last attempt after a cancel,
    /// which is there to carry it).
    [[nodiscard]] asio::awaitable<Attempt> attempt(std::optional<protocol::DeviceId> confirmedPeer, bool publish);
    /// Races the device's candidates; see CandidateRace::reach.
    [[nodiscard]] asio::awaitable<Reached> reach(std::optional<protocol::DeviceId> expected,
                                                 SenderSession::Confirm confirm, bool givesWay = true);

private:
    asio::awaitable<OutboundOutcome> converse(async::TaskScope& scope, std::shared_ptr<SenderSession> session,
                                              bool publish);
    asio::awaitable<void> mirror(std::shared_ptr<SenderSession> session);
    asio::awaitable<void> dropWhenPausedTooLong(std::shared_ptr<SenderSession> session);
    asio::awaitable<SendResult> attempts();
    asio::awaitable<SendResult> loopWith(async::TaskScope& scope);
    asio::awaitable<void> shown();
    asio::awaitable<SendResult> cancelWhileDisconnected();
    [[nodiscard]] SendResult givenUp() const;
    void setRunning(std::shared_ptr<SenderSession> session);

    const std::shared_ptr<OutboundTransfer> transfer_;
    const std::optional<protocol::DeviceId> expectedPeer_;
    const SenderSession::Confirm confirm_;
    async::Clock& clock_;
    const Random random_;
    const protocol::RetrySchedule::Timing retryTiming_;
    const Met met_;

    async::Observable<SendProgress> progress_{SendProgress(send_progress::Connecting{})};
    async::Observable<std::optional<session::Paused>> paused_;
    async::Signal cancelSignal_;
    CandidateRace race_;
    DeliveryWaits waits_;

    // Read and written from any thread.
    mutable std::mutex mutex_;
    std::shared_ptr<SenderSession> runningSession_;
};

}  // namespace twn::core::sender
