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
#include "core/sender/Candidate.hpp"
#include "core/sender/Connector.hpp"
#include "core/sender/NetworkMonitor.hpp"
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
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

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

class TransferSender {
public:
    /// Most candidates started in one reach.
    static constexpr std::int32_t MAX_CANDIDATES = 8;
    /// How long a reach gives the started candidates before it starts the next.
    static constexpr async::Duration CONNECT_STAGGER = std::chrono::milliseconds(250);
    /// How long a reach waits for a new candidate once every started one has failed.
    static constexpr async::Duration REACH_WINDOW = std::chrono::seconds(10);
    /// Growth of the receiver's held bytes that counts as progress, unless less remains.
    static constexpr std::int64_t PROGRESS_STEP = 1048576;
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
    /// The failure of the latest handshake that failed during a reach; never cleared.
    [[nodiscard]] std::optional<channel::HandshakeFailure> lastHandshakeFailure() const;

    /// How telling a reach result is: higher wins, a tie keeps the earlier one. By the handshake
    /// failure's alternative: no common version 4, invalid Hello 3, a security failure 2, a lost
    /// connection 1, nobody (and a peer) 0.
    [[nodiscard]] static int rank(const Reached& reached);
    /// What a reach that found no session means for an attempt, given whether a receiver had ever
    /// accepted the transfer.
    [[nodiscard]] static Attempt attemptFor(const reached::WrongPeer& wrong, bool accepted);
    /// What a finished conversation means for an attempt.
    [[nodiscard]] static Attempt attemptFor(const OutboundOutcome& outcome, bool confirmedByUser, bool accepted,
                                            const protocol::DeviceId& peer, async::TimeMark startedAt);
    /// Whether a conversation whose receiver held `progress` bytes at its Accept made progress, after
    /// `best` bytes so far in this run, of `total`: the first report always does, later ones when they
    /// grew by PROGRESS_STEP or by everything that remained.
    [[nodiscard]] static bool isProgress(std::optional<std::int64_t> best, std::int64_t progress, std::int64_t total);

    /// One attempt: reach the device, run one conversation, condense it. `publish` false leaves
    /// `progress` alone and reaches on through the user's cancel (the last attempt after a cancel,
    /// which is there to carry it).
    [[nodiscard]] asio::awaitable<Attempt> attempt(std::optional<protocol::DeviceId> confirmedPeer, bool publish);
    /// Races the connector's candidates and gives the first session that proves `expected`. When it
    /// `givesWay`, the user's cancel ends it with Nobody as soon as none of its connections is in
    /// flight, however long the connector's list or news of more candidates would take.
    [[nodiscard]] asio::awaitable<Reached> reach(std::optional<protocol::DeviceId> expected,
                                                 SenderSession::Confirm confirm, bool givesWay = true);

private:
    using CandidateSet = std::unordered_set<CandidatePtr, CandidateHash, CandidateEqual>;
    struct Reach;

    asio::awaitable<Reached> raceCandidates(async::TaskScope& scope, std::shared_ptr<Reach> race);
    asio::awaitable<void> tryCandidate(CandidatePtr candidate, std::shared_ptr<Reach> race);
    asio::awaitable<std::optional<std::vector<CandidatePtr>>> listUnlessCancelled(async::TaskScope& scope,
                                                                                  bool givesWay);
    asio::awaitable<OutboundOutcome> converse(async::TaskScope& scope, std::shared_ptr<SenderSession> session,
                                              bool publish);
    asio::awaitable<void> mirror(std::shared_ptr<SenderSession> session);
    asio::awaitable<void> dropWhenPausedTooLong(std::shared_ptr<SenderSession> session);
    asio::awaitable<SendResult> attempts();
    asio::awaitable<SendResult> loopWith(async::TaskScope& scope);
    asio::awaitable<void> shown();
    asio::awaitable<std::optional<bool>> waitUnlessCancelled(asio::awaitable<bool> work);
    asio::awaitable<std::optional<bool>> untilCancelled(async::TaskScope& scope, asio::awaitable<bool> work);
    asio::awaitable<bool> networkWithin(std::optional<async::Duration> budget);
    asio::awaitable<bool> waitForRetry(async::TimeMark due, async::TimeMark earliest);
    asio::awaitable<bool> waitWhilePaused(async::TimeMark wakeAt, async::TimeMark earliest, bool listen);
    asio::awaitable<bool> pausedWaitIn(async::TaskScope& scope, async::TimeMark wakeAt, async::TimeMark earliest,
                                       bool listen, bool heldByMe);
    asio::awaitable<void> released();
    asio::awaitable<bool> heardBefore(async::TimeMark earliest, async::TimeMark wakeAt);
    asio::awaitable<bool> sleepUntil(async::TimeMark until);
    asio::awaitable<void> news();
    asio::awaitable<void> firstNews(async::TaskScope& scope);
    asio::awaitable<SendResult> cancelWhileDisconnected();
    [[nodiscard]] SendResult givenUp() const;
    void setRunning(std::shared_ptr<SenderSession> session);

    const std::shared_ptr<OutboundTransfer> transfer_;
    const std::shared_ptr<Connector> connector_;
    const crypto::CryptoProvider& crypto_;
    const channel::DeviceIdentity& identity_;
    const protocol::message::Hello hello_;
    const std::optional<protocol::DeviceId> expectedPeer_;
    const SenderSession::Confirm confirm_;
    const std::shared_ptr<NetworkMonitor> network_;
    async::Clock& clock_;
    const Random random_;
    const protocol::RetrySchedule::Timing retryTiming_;
    const Met met_;
    asio::thread_pool& pool_;

    async::Observable<SendProgress> progress_{SendProgress(send_progress::Connecting{})};
    async::Observable<std::optional<session::Paused>> paused_;
    async::Signal cancelSignal_;
    CandidateSet knownCandidates_;

    // Read and written from any thread.
    mutable std::mutex mutex_;
    std::shared_ptr<SenderSession> runningSession_;
    std::optional<channel::HandshakeFailure> lastHandshakeFailure_;
};

}  // namespace twn::core::sender
