/*
 * Drives one outgoing transfer through repeated attempts until it ends. run starts the delivery
 * loop, with a task beside it that mirrors the hold into paused. Each turn waits for a usable
 * network, makes one attempt (reach through the candidate race, notify met, then converse), and
 * from its outcome, the hold and the retry schedule decides whether to end, wait or retry.
 * cancelSignal_ is shared with the race and the waits, and runningSession_ lets cancel() reach a
 * live conversation from any thread. A cancel outside a conversation makes one last unpublished
 * attempt that carries Cancel to an accepting receiver.
 */
#include "core/sender/TransferSender.hpp"

#include "core/async/WithTimeout.hpp"

#include <algorithm>
#include <exception>
#include <numeric>
#include <utility>

namespace twn::core::sender {

namespace {

using async::TaskScope;
using async::TimeMark;

// Sums the sizes of all offered items, the total that isProgress measures progress against; sizes
// 100 and 250 give 350, and an empty offer gives 0.
std::int64_t offeredBytes(const OutboundTransfer& transfer) {
    const auto& items = transfer.offer().items;
    return std::accumulate(items.begin(), items.end(), std::int64_t{0},
                           [](std::int64_t sum, const auto& item) { return sum + item.size; });
}

}  // namespace

// race_ is declared before waits_, so it is built first and gets copies of transfer and connector
// before they are moved into waits_; both hold the same cancelSignal_.
TransferSender::TransferSender(std::shared_ptr<OutboundTransfer> transfer, std::shared_ptr<Connector> connector,
                               const crypto::CryptoProvider& crypto, const channel::DeviceIdentity& identity,
                               protocol::message::Hello hello, std::optional<protocol::DeviceId> expectedPeer,
                               SenderSession::Confirm confirm, std::shared_ptr<NetworkMonitor> network,
                               async::Clock& clock, Random random, protocol::RetrySchedule::Timing retryTiming, Met met,
                               asio::thread_pool& pool)
    : transfer_(transfer),
      expectedPeer_(std::move(expectedPeer)),
      confirm_(std::move(confirm)),
      clock_(clock),
      random_(std::move(random)),
      retryTiming_(retryTiming),
      met_(std::move(met)),
      race_(transfer, connector, crypto, identity, std::move(hello), cancelSignal_, clock, pool),
      waits_(std::move(transfer), std::move(connector), std::move(network), cancelSignal_, race_, clock) {}

// ---------------------------------------------------------------------------------------------
// The user's wishes

void TransferSender::cancel() {
    // Completing the signal first means any reach or wait from now on sees the cancel; a live
    // conversation is then told directly so it can send Cancel.
    cancelSignal_.complete();
    std::shared_ptr<SenderSession> session;
    {
        // Only the pointer is copied under the lock, so session->cancel() runs without holding
        // mutex_ while setRunning may be called from another thread.
        std::lock_guard lock(mutex_);
        session = runningSession_;
    }
    if (session) session->cancel();
}

void TransferSender::pause(async::Duration pausedFor) {
    if (std::holds_alternative<send_progress::Ended>(progress_.value())) return;
    // The hold is backdated: at 100 s with pausedFor 30 s it counts from 70 s, so the pause limit
    // runs out 30 s sooner.
    transfer_->hold(clock_.now() - pausedFor, true, std::nullopt);
}

void TransferSender::resume() {
    transfer_->hold(clock_.now(), false, std::nullopt);
}

std::optional<channel::HandshakeFailure> TransferSender::lastHandshakeFailure() const {
    return race_.lastHandshakeFailure();
}

asio::awaitable<Reached> TransferSender::reach(std::optional<protocol::DeviceId> expected,
                                               SenderSession::Confirm confirm, bool givesWay) {
    return race_.reach(std::move(expected), std::move(confirm), givesWay);
}

void TransferSender::setRunning(std::shared_ptr<SenderSession> session) {
    std::lock_guard lock(mutex_);
    runningSession_ = std::move(session);
}

SendResult TransferSender::givenUp() const {
    // If every byte was written, the receiver may already have everything, so giving up cannot be
    // reported as a plain interruption.
    if (transfer_->allWritten()) return send_result::MayHaveBeenDelivered{};
    return send_result::Interrupted{};
}

// ---------------------------------------------------------------------------------------------
// One attempt

asio::awaitable<Attempt> TransferSender::attempt(std::optional<protocol::DeviceId> confirmedPeer, bool publish) {
    // A device confirmed earlier in this send takes precedence over the peer given at
    // construction.
    std::optional<protocol::DeviceId> expected = confirmedPeer ? confirmedPeer : expectedPeer_;
    // A device the user confirmed earlier in this send, and a transfer a receiver has accepted, are
    // not asked about again.
    SenderSession::Confirm confirm;
    if (!confirmedPeer && !transfer_->accepted()) confirm = confirm_;
    // Only the last attempt after a cancel, which is there to carry it, reaches on through it.
    auto reaching = reach(std::move(expected), std::move(confirm), publish);
    Reached found = co_await std::move(reaching);
    // Nobody found counts as unreached; a wrong device is condensed by the attempt rules, which
    // also weigh whether the transfer was accepted.
    if (std::holds_alternative<reached::Nobody>(found)) co_return sender_attempt::Unreached{};
    if (const auto* wrong = std::get_if<reached::WrongPeer>(&found))
        co_return attempt_rules::attemptFor(*wrong, transfer_->accepted());

    SenderSession::Ready ready = std::get<reached::Peer>(std::move(found)).ready;
    const std::shared_ptr<SenderSession> session = ready.session;
    std::exception_ptr failure;
    // met_ may be empty. If it fails, the session is closed at once and the failure passes out, so
    // no conversation runs with an unannounced device.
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

    // Registered only now, after met, so cancel() reaches only a session about to converse; it is
    // cleared again on both the normal and the failing way out.
    setRunning(session);
    // A cancel that came during the reach reaches the conversation at its first cancellable wait.
    if (cancelSignal_.isCompleted()) session->cancel();
    // Marks the start of the conversation; attempts() later takes it as lastGood when this attempt
    // made progress.
    const TimeMark startedAt = clock_.now();
    std::optional<OutboundOutcome> outcome;
    try {
        auto body = [this, session, publish](TaskScope& scope) { return converse(scope, session, publish); };
        // The mirror and the pause watcher that converse launches belong to this scope, so they
        // live no longer than this conversation.
        auto conversing = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
        outcome = co_await std::move(conversing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the failure is handled, so a later cancel() does not target a finished
    // session.
    setRunning(nullptr);
    if (failure) {
        // The receiver sees the connection end now rather than after its keep-alive.
        session->closeNow();
        std::rethrow_exception(failure);
    }
    co_return attempt_rules::attemptFor(*outcome, session->confirmedByUser(), transfer_->accepted(),
                                        ready.peer.deviceId(), startedAt);
}

asio::awaitable<OutboundOutcome> TransferSender::converse(TaskScope& scope, std::shared_ptr<SenderSession> session,
                                                          bool publish) {
    // The mirror runs only for published attempts; the pause watcher runs for every conversation.
    async::TaskHandle<void> mirroring;
    if (publish) mirroring = scope.launch(mirror(session));
    auto limit = scope.launch(dropWhenPausedTooLong(session));
    auto running = session->run();
    OutboundOutcome outcome = co_await std::move(running);
    // The watcher is cancelled once the conversation has ended. The mirror is cancelled and
    // awaited before the final set, so it cannot overwrite that state afterwards.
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
    // Copies each session state into progress as Connected, until the stream ends.
    for (;;) {
        std::optional<SenderState> state = co_await states.next();
        if (!state) co_return;
        progress_.set(send_progress::Connected{std::move(*state)});
    }
}

// Waits for a hold to begin, then for its start to change before the pause limit runs out from
// that start. With a hold since 10 s and a 60 s limit, the wait ends at 70 s. A release or a new
// hold restarts the loop.
asio::awaitable<void> TransferSender::dropWhenPausedTooLong(std::shared_ptr<SenderSession> session) {
    const auto& holding = transfer_->holding();
    for (;;) {
        auto held = [](const Holding& state) { return state.since.has_value(); };
        const Holding begun = co_await holding.waitUntil(held);
        const TimeMark since = *begun.since;
        // Matches a release (since none) and also a new hold with a different start, either of
        // which resets the limit.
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
    // Once the loop ends, paused_ is cleared and Ended is published last, so observers see the
    // result after everything else.
    auto body = [this](TaskScope& scope) { return loopWith(scope); };
    auto running = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    SendResult result = co_await std::move(running);
    paused_.set(std::nullopt);
    progress_.set(send_progress::Ended{result});
    co_return result;
}

asio::awaitable<SendResult> TransferSender::loopWith(TaskScope& scope) {
    // The hold mirror runs while the attempts run and is cancelled as soon as they return a
    // result.
    auto showing = scope.launch(shown());
    auto delivering = attempts();
    SendResult result = co_await std::move(delivering);
    showing.cancel();
    co_return result;
}

asio::awaitable<void> TransferSender::shown() {
    // Publishes who holds the transfer for each hold state, until the stream ends.
    auto states = transfer_->holding().stream();
    for (;;) {
        std::optional<Holding> holding = co_await states.next();
        if (!holding) co_return;
        paused_.set(holding->paused());
    }
}

// lastGood is the start of the expiry clock, best the largest progress seen, lastMovedAt the hold
// change already applied, due the end of a back-off cut short by news, and heldWake the wake time
// of a hold step that was cut short.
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
        // Acts once for each hold change: a movedAt already seen, or none, leaves the schedule and
        // lastGood as they are.
        const Holding holding = transfer_->holding().value();
        if (!holding.movedAt || holding.movedAt == lastMovedAt) return;
        lastMovedAt = holding.movedAt;
        schedule = protocol::RetrySchedule(timing);
        lastGood = std::max(lastGood, *holding.movedAt);
    };
    auto lastGoodOrData = [&] {
        // Expiry counts from the later of the last good attempt and the last written data.
        const auto wrote = transfer_->progressAt();
        return wrote ? std::max(lastGood, *wrote) : lastGood;
    };

    for (;;) {
        restartAfterHold();
        // There is no budget before acceptance. Once accepted, a held transfer gets what remains
        // of the pause limit (10 min limit, held 4 min: 6 min); otherwise it gets what remains of
        // the expiry since the latest progress.
        std::optional<async::Duration> budget;
        if (transfer_->accepted()) {
            const Holding holding = transfer_->holding().value();
            if (holding.since) {
                budget = timing.pauseLimit - clock_.elapsedSince(*holding.since);
            } else {
                budget = timing.expiry - clock_.elapsedSince(lastGoodOrData());
            }
        }
        auto available = waits_.networkWithin(budget);
        const std::optional<bool> usable = co_await waits_.unlessCancelled(std::move(available));
        // None means the user cancelled; false means no usable network came within the budget.
        if (!usable) co_return co_await cancelWhileDisconnected();
        if (!*usable) co_return givenUp();

        progress_.set(send_progress::Connecting{});
        auto attempting = attempt(confirmedPeer, true);
        const Attempt outcome = co_await std::move(attempting);
        const TimeMark attemptEnd = clock_.now();
        // No wait after this attempt ends before attemptEnd + earliestWake.
        const TimeMark earliest = attemptEnd + timing.earliestWake;
        // due is taken and cleared: it is set only when the previous back-off was cut short.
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
        // Apart from the confirmed-device case above, a transfer not yet accepted gets no retries.
        if (!transfer_->accepted()) co_return send_result::CouldNotReach{};
        if (const auto* lost = std::get_if<sender_attempt::Lost>(&outcome)) {
            handshakeDone = true;
            // Progress counts only when the attempt beats the best so far against the offered
            // total; lastGood then moves to the attempt's start, which restarts the expiry clock.
            if (lost->progress && attempt_rules::isProgress(best, *lost->progress, offeredBytes(*transfer_))) {
                best = lost->progress;
                lastGood = lost->startedAt;
                grew = true;
            }
        }

        const Holding holding = transfer_->holding().value();
        if (holding.since) {
            // A hold that has reached the pause limit ends the send; a shorter hold is waited out
            // in steps.
            if (clock_.elapsedSince(*holding.since) >= timing.pauseLimit) co_return givenUp();
            progress_.set(send_progress::Waiting{});
            const TimeMark wakeAt =
                heldWake ? *heldWake : std::min(clock_.now() + timing.pausedWait, *holding.since + timing.pauseLimit);
            auto waiting = waits_.whilePaused(wakeAt, earliest, !heldWake.has_value());
            const std::optional<bool> cut = co_await waits_.unlessCancelled(std::move(waiting));
            if (!cut) co_return co_await cancelWhileDisconnected();
            // True means news cut the step short, so the next step keeps the same wake and news
            // cannot keep stretching it; false starts a fresh step.
            heldWake = *cut ? std::optional<TimeMark>(wakeAt) : std::nullopt;
            continue;
        }
        // The hold is over: the step's wake is dropped and, if the hold moved, a new schedule
        // starts.
        heldWake.reset();
        restartAfterHold();

        if (previousDue && !grew) {
            // This attempt came early because news cut the back-off short; it made no progress, so the
            // rest of that back-off is waited out and the schedule does not count it.
            progress_.set(send_progress::Waiting{});
            auto sleeping = waits_.sleepUntil(std::max(*previousDue, earliest));
            const std::optional<bool> slept = co_await waits_.unlessCancelled(std::move(sleeping));
            if (!slept) co_return co_await cancelWhileDisconnected();
            continue;
        }

        // random_ modulo 500 gives a jitter of 0 to 499 ms.
        const auto jitterMillis = static_cast<std::int64_t>(
            random_() % static_cast<std::uint64_t>(MAX_JITTER / std::chrono::milliseconds(1)));
        const auto decision = schedule.afterLost(handshakeDone, grew, clock_.elapsedSince(lastGoodOrData()),
                                                 std::chrono::milliseconds(jitterMillis));
        const auto* wait = std::get_if<protocol::Wait>(&decision);
        // Any decision other than a wait means the retries are used up.
        if (wait == nullptr) co_return givenUp();
        progress_.set(send_progress::Waiting{});
        const TimeMark newDue = clock_.now() + wait->delay;
        auto retrying = waits_.forRetry(newDue, earliest);
        const std::optional<bool> cut = co_await waits_.unlessCancelled(std::move(retrying));
        if (!cut) co_return co_await cancelWhileDisconnected();
        // due is kept only when news cut the wait short, so the next, early attempt finishes that
        // back-off unless it made progress.
        if (*cut) due = newDue;
    }
}

asio::awaitable<SendResult> TransferSender::cancelWhileDisconnected() {
    // Ended is published at once; for an accepted transfer, one unpublished attempt then carries
    // Cancel, and its outcome is ignored.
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
