#include "core/sender/TransferSender.hpp"

#include "core/async/SelectFirst.hpp"
#include "core/async/UnboundedQueue.hpp"
#include "core/async/WithTimeout.hpp"
#include "core/session/ValueText.hpp"

#include <algorithm>
#include <exception>
#include <numeric>
#include <utility>
#include <vector>

namespace twn::core::sender {

namespace value_text = session::value_text;

namespace {

using async::TaskScope;
using async::TimeMark;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::int64_t offeredBytes(const OutboundTransfer& transfer) {
    const auto& items = transfer.offer().items;
    return std::accumulate(items.begin(), items.end(), std::int64_t{0},
                           [](std::int64_t sum, const auto& item) { return sum + item.size; });
}

}  // namespace

std::string toString(const Reached& reached) {
    return std::visit(
        Overloaded{
            [](const reached::Peer& peer) { return "Peer(peer=" + peer.ready.peer.deviceId().hex() + ")"; },
            [](const reached::WrongPeer& wrong) {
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
                       ", startedAt=" + value_text::of(std::optional<TimeMark>(lost.startedAt)) + ")";
            },
            [](const sender_attempt::LostAfterConfirming& lost) {
                return "LostAfterConfirming(peer=" + lost.peer.hex() + ")";
            },
        },
        attempt);
}

// The state one reach shares with its candidate tasks.
struct TransferSender::Reach {
    std::optional<protocol::DeviceId> expected;
    SenderSession::Confirm confirm;
    bool givesWay = true;
    async::UnboundedQueue<std::pair<CandidatePtr, Reached>> results;
    std::optional<reached::Peer> winner;
};

TransferSender::TransferSender(std::shared_ptr<OutboundTransfer> transfer, std::shared_ptr<Connector> connector,
                               const crypto::CryptoProvider& crypto, const channel::DeviceIdentity& identity,
                               protocol::message::Hello hello, std::optional<protocol::DeviceId> expectedPeer,
                               SenderSession::Confirm confirm, std::shared_ptr<NetworkMonitor> network,
                               async::Clock& clock, Random random, protocol::RetrySchedule::Timing retryTiming, Met met,
                               asio::thread_pool& pool)
    : transfer_(std::move(transfer)),
      connector_(std::move(connector)),
      crypto_(crypto),
      identity_(identity),
      hello_(std::move(hello)),
      expectedPeer_(std::move(expectedPeer)),
      confirm_(std::move(confirm)),
      network_(std::move(network)),
      clock_(clock),
      random_(std::move(random)),
      retryTiming_(retryTiming),
      met_(std::move(met)),
      pool_(pool) {}

// ---------------------------------------------------------------------------------------------
// The user's wishes

void TransferSender::cancel() {
    cancelSignal_.complete();
    std::shared_ptr<SenderSession> session;
    {
        std::lock_guard lock(mutex_);
        session = runningSession_;
    }
    if (session) session->cancel();
}

void TransferSender::pause(async::Duration pausedFor) {
    if (std::holds_alternative<send_progress::Ended>(progress_.value())) return;
    transfer_->hold(clock_.now() - pausedFor, true, std::nullopt);
}

void TransferSender::resume() {
    transfer_->hold(clock_.now(), false, std::nullopt);
}

std::optional<channel::HandshakeFailure> TransferSender::lastHandshakeFailure() const {
    std::lock_guard lock(mutex_);
    return lastHandshakeFailure_;
}

void TransferSender::setRunning(std::shared_ptr<SenderSession> session) {
    std::lock_guard lock(mutex_);
    runningSession_ = std::move(session);
}

// ---------------------------------------------------------------------------------------------
// Pure rules

int TransferSender::rank(const Reached& reached) {
    const auto* wrong = std::get_if<reached::WrongPeer>(&reached);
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

Attempt TransferSender::attemptFor(const reached::WrongPeer& wrong, bool accepted) {
    if (!wrong.failure) {
        return sender_attempt::Final{send_result::Failed{protocol::message::ErrorCode::InvalidMessage, false}};
    }
    if (const auto* version = std::get_if<channel::handshake_failure::NoCommonVersion>(&*wrong.failure)) {
        return sender_attempt::Final{send_result::Incompatible{version->peerIsOlder}};
    }
    if (channel::kindOf(*wrong.failure) == channel::HandshakeFailureKind::Security && !accepted) {
        return sender_attempt::Final{send_result::CouldNotVerify{}};
    }
    return sender_attempt::Unreached{};
}

Attempt TransferSender::attemptFor(const OutboundOutcome& outcome, bool confirmedByUser, bool accepted,
                                   const protocol::DeviceId& peer, TimeMark startedAt) {
    namespace oo = outbound_outcome;
    return std::visit(
        Overloaded{
            [](const oo::Completed&) -> Attempt { return sender_attempt::Final{send_result::Completed{}}; },
            [](const oo::Declined& declined) -> Attempt {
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
                if (!lost.progress && confirmedByUser && !accepted) return sender_attempt::LostAfterConfirming{peer};
                return sender_attempt::Lost{lost.progress, startedAt};
            },
        },
        outcome);
}

bool TransferSender::isProgress(std::optional<std::int64_t> best, std::int64_t progress, std::int64_t total) {
    if (!best) return true;
    return progress - *best >= std::min(PROGRESS_STEP, total - progress);
}

SendResult TransferSender::givenUp() const {
    if (transfer_->allWritten()) return send_result::MayHaveBeenDelivered{};
    return send_result::Interrupted{};
}

// ---------------------------------------------------------------------------------------------
// Reaching the device

asio::awaitable<Reached> TransferSender::reach(std::optional<protocol::DeviceId> expected,
                                               SenderSession::Confirm confirm, bool givesWay) {
    auto race = std::make_shared<Reach>();
    race->expected = std::move(expected);
    race->confirm = std::move(confirm);
    race->givesWay = givesWay;
    auto body = [this, race](TaskScope& scope) { return raceCandidates(scope, race); };
    std::optional<Reached> best;
    std::exception_ptr failure;
    try {
        auto racing = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
        best = co_await std::move(racing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every candidate task has ended here. A session that is not handed on is closed: one that became
    // ready beside the winner, and the winner itself when the reach fails or is cancelled.
    while (auto left = race->results.tryReceive()) {
        if (auto* peer = std::get_if<reached::Peer>(&left->second)) peer->ready.session->closeNow();
    }
    if (failure) {
        if (race->winner) race->winner->ready.session->closeNow();
        std::rethrow_exception(failure);
    }
    if (race->winner) co_return Reached(std::move(*race->winner));
    co_return std::move(*best);
}

asio::awaitable<Reached> TransferSender::raceCandidates(TaskScope& scope, std::shared_ptr<Reach> race) {
    const TimeMark deadline = clock_.now() + REACH_WINDOW;
    const bool mayWait = connector_->discovers() && !transfer_->accepted();
    auto listing = listUnlessCancelled(scope, race->givesWay);
    std::optional<std::vector<CandidatePtr>> firstListed = co_await std::move(listing);
    if (!firstListed) co_return reached::Nobody{};
    std::vector<CandidatePtr> listed = std::move(*firstListed);
    CandidateSet known(listed.begin(), listed.end());
    std::vector<CandidatePtr> started;
    CandidateSet startedSet;
    std::vector<async::TaskHandle<void>> jobs;
    Reached best = reached::Nobody{};
    std::size_t answered = 0;
    bool gaveWay = false;

    auto watchNews = [&] {
        auto learning = connector_->awaitNew(std::vector<CandidatePtr>(known.begin(), known.end()));
        return scope.launch(std::move(learning));
    };
    auto startNext = [&] {
        if (started.size() >= static_cast<std::size_t>(MAX_CANDIDATES)) return;
        for (const auto& candidate : listed) {
            if (startedSet.contains(candidate)) continue;
            started.push_back(candidate);
            startedSet.insert(candidate);
            auto trying = tryCandidate(candidate, race);
            jobs.push_back(scope.launch(std::move(trying)));
            return;
        }
    };

    async::TaskHandle<void> newsTask = watchNews();
    enum class RaceEvent { Answered, News, NextDue, CancelledLocally, WindowClosed };
    startNext();
    for (;;) {
        bool askAgain = false;
        if (answered < started.size()) {
            auto stagger = async::deadlineArm(clock_, clock_.now() + CONNECT_STAGGER);
            const RaceEvent event = co_await async::selectFirst(
                async::on(RaceEvent::Answered, async::arm(race->results)),
                async::on(RaceEvent::News, async::arm(newsTask)), async::on(RaceEvent::NextDue, std::move(stagger)));
            if (event == RaceEvent::Answered) {
                auto pair = race->results.tryReceive();
                if (!pair) continue;
                if (auto* peer = std::get_if<reached::Peer>(&pair->second)) {
                    race->winner = std::move(*peer);
                    connector_->authenticated(pair->first);
                    break;
                }
                if (rank(pair->second) > rank(best)) best = pair->second;
                const auto* wrong = std::get_if<reached::WrongPeer>(&pair->second);
                if (wrong != nullptr && wrong->failure) {
                    std::lock_guard lock(mutex_);
                    lastHandshakeFailure_ = *wrong->failure;
                }
                ++answered;
                askAgain = true;
            } else if (newsTask.done()) {
                askAgain = true;
            }
        } else if (mayWait && started.size() < static_cast<std::size_t>(MAX_CANDIDATES)) {
            async::Arm cancelled = race->givesWay ? async::arm(cancelSignal_) : async::neverArm();
            auto window = async::deadlineArm(clock_, deadline);
            const RaceEvent event =
                co_await async::selectFirst(async::on(RaceEvent::CancelledLocally, std::move(cancelled)),
                                            async::on(RaceEvent::News, async::arm(newsTask)),
                                            async::on(RaceEvent::WindowClosed, std::move(window)));
            gaveWay = event == RaceEvent::CancelledLocally;
            if (event != RaceEvent::News) break;
            askAgain = true;
        } else {
            break;
        }
        if (askAgain) {
            auto relisting = listUnlessCancelled(scope, race->givesWay && answered == started.size());
            std::optional<std::vector<CandidatePtr>> relisted = co_await std::move(relisting);
            if (!relisted) {
                gaveWay = true;
                break;
            }
            listed = std::move(*relisted);
            known.insert(listed.begin(), listed.end());
            if (newsTask.done()) newsTask = watchNews();
        }
        startNext();
    }

    knownCandidates_ = known;
    newsTask.cancel();
    for (const auto& job : jobs) job.cancel();
    for (const auto& job : jobs) co_await job.wait();
    // What the started candidates found no longer matters: the send ends as the user's cancel.
    if (gaveWay) co_return reached::Nobody{};
    co_return best;
}

asio::awaitable<std::optional<std::vector<CandidatePtr>>> TransferSender::listUnlessCancelled(TaskScope& scope,
                                                                                              bool givesWay) {
    if (!givesWay) co_return co_await connector_->candidates();
    // With nothing in flight there is no connection left that could carry the cancel to the receiver,
    // so waiting on for the list (a device not sighted yet) would only keep the user waiting.
    if (cancelSignal_.isCompleted()) co_return std::nullopt;
    auto asking = connector_->candidates();
    auto task = scope.launch(std::move(asking));
    enum class Event { CancelledLocally, Listed };
    const Event event = co_await async::selectFirst(async::on(Event::CancelledLocally, async::arm(cancelSignal_)),
                                                    async::on(Event::Listed, async::arm(task)));
    if (event == Event::Listed) co_return co_await task.join();
    task.cancel();
    co_return std::nullopt;
}

asio::awaitable<void> TransferSender::tryCandidate(CandidatePtr candidate, std::shared_ptr<Reach> race) {
    auto connection = co_await candidate->open();
    if (!connection) {
        race->results.push({std::move(candidate), Reached(reached::Nobody{})});
        co_return;
    }
    auto connecting = SenderSession::connect(std::move(connection), crypto_, identity_, hello_, race->expected,
                                             transfer_, race->confirm, clock_, pool_);
    auto result = co_await std::move(connecting);
    if (auto* ready = std::get_if<SenderSession::Ready>(&result)) {
        race->results.push({std::move(candidate), Reached(reached::Peer{std::move(*ready)})});
    } else {
        auto failure = std::get<SenderSession::NoSession>(std::move(result)).failure;
        race->results.push({std::move(candidate), Reached(reached::WrongPeer{std::move(failure)})});
    }
}

// ---------------------------------------------------------------------------------------------
// One attempt

asio::awaitable<Attempt> TransferSender::attempt(std::optional<protocol::DeviceId> confirmedPeer, bool publish) {
    std::optional<protocol::DeviceId> expected = confirmedPeer ? confirmedPeer : expectedPeer_;
    // A device the user confirmed earlier in this send, and a transfer a receiver has accepted, are
    // not asked about again.
    SenderSession::Confirm confirm;
    if (!confirmedPeer && !transfer_->accepted()) confirm = confirm_;
    // Only the last attempt after a cancel, which is there to carry it, reaches on through it.
    auto reaching = reach(std::move(expected), std::move(confirm), publish);
    Reached found = co_await std::move(reaching);
    if (std::holds_alternative<reached::Nobody>(found)) co_return sender_attempt::Unreached{};
    if (const auto* wrong = std::get_if<reached::WrongPeer>(&found))
        co_return attemptFor(*wrong, transfer_->accepted());

    SenderSession::Ready ready = std::get<reached::Peer>(std::move(found)).ready;
    const std::shared_ptr<SenderSession> session = ready.session;
    std::exception_ptr failure;
    if (met_) {
        try {
            auto meeting = met_(ready.peer, ready.peerHello);
            co_await std::move(meeting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            session->closeNow();
            std::rethrow_exception(failure);
        }
    }

    setRunning(session);
    // A cancel that came during the reach reaches the conversation at its first cancellable wait.
    if (cancelSignal_.isCompleted()) session->cancel();
    const TimeMark startedAt = clock_.now();
    std::optional<OutboundOutcome> outcome;
    try {
        auto body = [this, session, publish](TaskScope& scope) { return converse(scope, session, publish); };
        auto conversing = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
        outcome = co_await std::move(conversing);
    } catch (...) {
        failure = std::current_exception();
    }
    setRunning(nullptr);
    if (failure) {
        // The receiver sees the connection end now rather than after its keep-alive.
        session->closeNow();
        std::rethrow_exception(failure);
    }
    co_return attemptFor(*outcome, session->confirmedByUser(), transfer_->accepted(), ready.peer.deviceId(), startedAt);
}

asio::awaitable<OutboundOutcome> TransferSender::converse(TaskScope& scope, std::shared_ptr<SenderSession> session,
                                                          bool publish) {
    async::TaskHandle<void> mirroring;
    if (publish) mirroring = scope.launch(mirror(session));
    auto limit = scope.launch(dropWhenPausedTooLong(session));
    auto running = session->run();
    OutboundOutcome outcome = co_await std::move(running);
    limit.cancel();
    if (publish) {
        mirroring.cancel();
        co_await mirroring.wait();
        // The last state (Ended) is shown even when the mirror had no turn to see it.
        progress_.set(send_progress::Connected{session->state().value()});
    }
    co_return outcome;
}

asio::awaitable<void> TransferSender::mirror(std::shared_ptr<SenderSession> session) {
    auto states = session->state().stream();
    for (;;) {
        std::optional<SenderState> state = co_await states.next();
        if (!state) co_return;
        progress_.set(send_progress::Connected{std::move(*state)});
    }
}

asio::awaitable<void> TransferSender::dropWhenPausedTooLong(std::shared_ptr<SenderSession> session) {
    const auto& holding = transfer_->holding();
    for (;;) {
        auto held = [](const Holding& state) { return state.since.has_value(); };
        const Holding begun = co_await holding.waitUntil(held);
        const TimeMark since = *begun.since;
        auto changed = [since](const Holding& state) { return state.since != std::optional<TimeMark>(since); };
        auto waiting = holding.waitUntil(changed);
        const async::Duration left = clock_.remaining(since + retryTiming_.pauseLimit);
        const std::optional<Holding> moved = co_await async::withTimeout(clock_, left, std::move(waiting));
        if (!moved) {
            // The conversation ends as a lost connection; the loop, seeing the hold's age, ends the send.
            session->closeNow();
            co_return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The delivery loop

asio::awaitable<SendResult> TransferSender::run() {
    auto body = [this](TaskScope& scope) { return loopWith(scope); };
    auto running = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    SendResult result = co_await std::move(running);
    paused_.set(std::nullopt);
    progress_.set(send_progress::Ended{result});
    co_return result;
}

asio::awaitable<SendResult> TransferSender::loopWith(TaskScope& scope) {
    auto showing = scope.launch(shown());
    auto delivering = attempts();
    SendResult result = co_await std::move(delivering);
    showing.cancel();
    co_return result;
}

asio::awaitable<void> TransferSender::shown() {
    auto states = transfer_->holding().stream();
    for (;;) {
        std::optional<Holding> holding = co_await states.next();
        if (!holding) co_return;
        paused_.set(holding->paused());
    }
}

asio::awaitable<SendResult> TransferSender::attempts() {
    const auto& timing = retryTiming_;
    protocol::RetrySchedule schedule(timing);
    TimeMark lastGood = clock_.now();
    std::optional<std::int64_t> best;
    std::optional<TimeMark> lastMovedAt;
    std::optional<protocol::DeviceId> confirmedPeer;
    std::optional<TimeMark> due;
    std::optional<TimeMark> heldWake;

    // A hold that has ended gives the transfer a fresh set of retries and moves the start of its
    // expiry to the end of the hold.
    auto restartAfterHold = [&] {
        const Holding holding = transfer_->holding().value();
        if (!holding.movedAt || holding.movedAt == lastMovedAt) return;
        lastMovedAt = holding.movedAt;
        schedule = protocol::RetrySchedule(timing);
        lastGood = std::max(lastGood, *holding.movedAt);
    };
    auto lastGoodOrData = [&] {
        const auto wrote = transfer_->progressAt();
        return wrote ? std::max(lastGood, *wrote) : lastGood;
    };

    for (;;) {
        restartAfterHold();
        std::optional<async::Duration> budget;
        if (transfer_->accepted()) {
            const Holding holding = transfer_->holding().value();
            if (holding.since) {
                budget = timing.pauseLimit - clock_.elapsedSince(*holding.since);
            } else {
                budget = timing.expiry - clock_.elapsedSince(lastGoodOrData());
            }
        }
        auto available = networkWithin(budget);
        const std::optional<bool> usable = co_await waitUnlessCancelled(std::move(available));
        if (!usable) co_return co_await cancelWhileDisconnected();
        if (!*usable) co_return givenUp();

        progress_.set(send_progress::Connecting{});
        auto attempting = attempt(confirmedPeer, true);
        const Attempt outcome = co_await std::move(attempting);
        const TimeMark attemptEnd = clock_.now();
        const TimeMark earliest = attemptEnd + timing.earliestWake;
        const std::optional<TimeMark> previousDue = std::exchange(due, std::nullopt);

        bool handshakeDone = false;
        bool grew = false;
        if (const auto* final = std::get_if<sender_attempt::Final>(&outcome)) co_return final->result;
        // A reach that gave way to the user's cancel, or found nobody after it, ends the send as a cancel
        // between attempts does.
        if (std::holds_alternative<sender_attempt::Unreached>(outcome) && cancelSignal_.isCompleted()) {
            co_return co_await cancelWhileDisconnected();
        }
        if (const auto* confirmed = std::get_if<sender_attempt::LostAfterConfirming>(&outcome)) {
            // The next attempt expects this device and asks nothing, so this happens once.
            confirmedPeer = confirmed->peer;
            continue;
        }
        if (!transfer_->accepted()) co_return send_result::CouldNotReach{};
        if (const auto* lost = std::get_if<sender_attempt::Lost>(&outcome)) {
            handshakeDone = true;
            if (lost->progress && isProgress(best, *lost->progress, offeredBytes(*transfer_))) {
                best = lost->progress;
                lastGood = lost->startedAt;
                grew = true;
            }
        }

        const Holding holding = transfer_->holding().value();
        if (holding.since) {
            if (clock_.elapsedSince(*holding.since) >= timing.pauseLimit) co_return givenUp();
            progress_.set(send_progress::Waiting{});
            const TimeMark wakeAt =
                heldWake ? *heldWake : std::min(clock_.now() + timing.pausedWait, *holding.since + timing.pauseLimit);
            auto waiting = waitWhilePaused(wakeAt, earliest, !heldWake.has_value());
            const std::optional<bool> cut = co_await waitUnlessCancelled(std::move(waiting));
            if (!cut) co_return co_await cancelWhileDisconnected();
            heldWake = *cut ? std::optional<TimeMark>(wakeAt) : std::nullopt;
            continue;
        }
        heldWake.reset();
        restartAfterHold();

        if (previousDue && !grew) {
            // This attempt came early because news cut the back-off short; it made no progress, so the
            // rest of that back-off is waited out and the schedule does not count it.
            progress_.set(send_progress::Waiting{});
            auto sleeping = sleepUntil(std::max(*previousDue, earliest));
            const std::optional<bool> slept = co_await waitUnlessCancelled(std::move(sleeping));
            if (!slept) co_return co_await cancelWhileDisconnected();
            continue;
        }

        const auto jitterMillis = static_cast<std::int64_t>(
            random_() % static_cast<std::uint64_t>(MAX_JITTER / std::chrono::milliseconds(1)));
        const auto decision = schedule.afterLost(handshakeDone, grew, clock_.elapsedSince(lastGoodOrData()),
                                                 std::chrono::milliseconds(jitterMillis));
        const auto* wait = std::get_if<protocol::Wait>(&decision);
        if (wait == nullptr) co_return givenUp();
        progress_.set(send_progress::Waiting{});
        const TimeMark newDue = clock_.now() + wait->delay;
        auto retrying = waitForRetry(newDue, earliest);
        const std::optional<bool> cut = co_await waitUnlessCancelled(std::move(retrying));
        if (!cut) co_return co_await cancelWhileDisconnected();
        if (*cut) due = newDue;
    }
}

asio::awaitable<std::optional<bool>> TransferSender::waitUnlessCancelled(asio::awaitable<bool> work) {
    // A cancel that is already there wins over work that would end at once.
    if (cancelSignal_.isCompleted()) co_return std::nullopt;
    auto body = [this, work = std::move(work)](TaskScope& scope) mutable {
        return untilCancelled(scope, std::move(work));
    };
    auto waiting = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    co_return co_await std::move(waiting);
}

asio::awaitable<std::optional<bool>> TransferSender::untilCancelled(TaskScope& scope, asio::awaitable<bool> work) {
    auto task = scope.launch(std::move(work));
    enum class Event { Done, CancelledLocally };
    const Event event = co_await async::selectFirst(async::on(Event::Done, async::arm(task)),
                                                    async::on(Event::CancelledLocally, async::arm(cancelSignal_)));
    if (event == Event::Done) co_return co_await task.join();
    task.cancel();
    co_return std::nullopt;
}

asio::awaitable<bool> TransferSender::networkWithin(std::optional<async::Duration> budget) {
    if (!budget) {
        co_await network_->awaitAvailable();
        co_return true;
    }
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(*budget);
    if (millis <= std::chrono::milliseconds::zero()) co_return false;
    auto available = network_->awaitAvailable();
    co_return co_await async::withTimeout(clock_, millis, std::move(available));
}

asio::awaitable<bool> TransferSender::waitForRetry(TimeMark due, TimeMark earliest) {
    auto heard = news();
    const bool came = co_await async::withTimeout(clock_, clock_.remaining(due), std::move(heard));
    if (!came) co_return false;
    co_await clock_.sleepUntil(std::min(earliest, due));
    co_return clock_.now() < due;
}

asio::awaitable<bool> TransferSender::waitWhilePaused(TimeMark wakeAt, TimeMark earliest, bool listen) {
    const bool heldByMe = transfer_->holding().value().byMe;
    auto body = [this, wakeAt, earliest, listen, heldByMe](TaskScope& scope) {
        return pausedWaitIn(scope, wakeAt, earliest, listen, heldByMe);
    };
    auto waiting = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    co_return co_await std::move(waiting);
}

asio::awaitable<bool> TransferSender::pausedWaitIn(TaskScope& scope, TimeMark wakeAt, TimeMark earliest, bool listen,
                                                   bool heldByMe) {
    // A hold by the receiver alone can only end over a connection, so nothing here waits for it.
    async::TaskHandle<void> resumed;
    async::TaskHandle<bool> heard;
    async::Arm resumedArm = async::neverArm();
    async::Arm heardArm = async::neverArm();
    if (heldByMe) {
        resumed = scope.launch(released());
        resumedArm = async::arm(resumed);
    }
    if (listen) {
        heard = scope.launch(heardBefore(earliest, wakeAt));
        heardArm = async::arm(heard);
    }
    auto timeUp = async::deadlineArm(clock_, wakeAt);
    enum class Event { TimeUp, Resumed, Heard };
    const Event event = co_await async::selectFirst(async::on(Event::TimeUp, std::move(timeUp)),
                                                    async::on(Event::Resumed, std::move(resumedArm)),
                                                    async::on(Event::Heard, std::move(heardArm)));
    bool answer = false;
    if (event == Event::Heard) answer = co_await heard.join();
    resumed.cancel();
    heard.cancel();
    co_return answer;
}

asio::awaitable<void> TransferSender::released() {
    auto notMine = [](const Holding& holding) { return !holding.byMe; };
    (void)co_await transfer_->holding().waitUntil(notMine);
}

asio::awaitable<bool> TransferSender::heardBefore(TimeMark earliest, TimeMark wakeAt) {
    co_await news();
    co_await clock_.sleepUntil(earliest);
    co_return clock_.now() < wakeAt;
}

asio::awaitable<bool> TransferSender::sleepUntil(TimeMark until) {
    co_await clock_.sleepUntil(until);
    co_return false;
}

asio::awaitable<void> TransferSender::news() {
    auto body = [this](TaskScope& scope) { return firstNews(scope); };
    auto waiting = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    co_await std::move(waiting);
}

asio::awaitable<void> TransferSender::firstNews(TaskScope& scope) {
    auto learning = connector_->awaitNew(std::vector<CandidatePtr>(knownCandidates_.begin(), knownCandidates_.end()));
    auto changing = network_->awaitChange();
    auto learned = scope.launch(std::move(learning));
    auto changed = scope.launch(std::move(changing));
    (void)co_await async::selectFirst(async::arm(learned), async::arm(changed));
    learned.cancel();
    changed.cancel();
}

asio::awaitable<SendResult> TransferSender::cancelWhileDisconnected() {
    const SendResult result = send_result::Cancelled{false};
    progress_.set(send_progress::Ended{result});
    if (transfer_->accepted()) {
        // The session this reaches is cancelled before its conversation starts, so it tells the
        // receiver with Cancel; how the attempt ends changes nothing.
        auto telling = attempt(std::nullopt, false);
        (void)co_await std::move(telling);
    }
    co_return result;
}

}  // namespace twn::core::sender
