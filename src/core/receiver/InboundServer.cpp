/*
 * Runs the inbound bookkeeping on a strand, the lane. admit takes connections and bounds the
 * handshakes; serve runs each handshake and session off the lane and cleans up on it; decide and
 * withdrawn reach here from ConnectionAdmission. handshaking_, awaitingOffer_, live_, claims_,
 * supersessions_ and decidingCount_ change only on the lane, and each wait releases the strand so
 * other lane tasks can run, including the clean-up a waiter depends on. A SessionHolder's job
 * completes at the end of endServing, and supersession, the paused limit and awaitEnding all wait
 * on it.
 */
#include "core/receiver/InboundServer.hpp"

#include "core/admission/InboundLedger.hpp"
#include "core/async/WithTimeout.hpp"
#include "core/receiver/ConnectionAdmission.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

namespace twn::core::receiver {

namespace {

namespace message = protocol::message;

using SessionList = std::vector<std::shared_ptr<ReceiverSession>>;

/// The offer a state shows, while it is being decided or received.
const message::Offer* offerShownBy(const ReceiverState& state) {
    // A Receiving state holds its offer through a pointer and a Deciding one holds it by value;
    // any other state shows none.
    if (const auto* deciding = std::get_if<ReceiverState::Deciding>(&state)) return &deciding->offer;
    if (const auto* receiving = std::get_if<ReceiverState::Receiving>(&state)) return receiving->offer.get();
    return nullptr;
}

bool isPaused(const InboundServer::Live& live) {
    return live.session->pauseMark().has_value();
}

}  // namespace

// An empty item list makes any_of false, so such an offer is not for the user.
bool isForTheUser(const message::Offer& offer) {
    return std::any_of(offer.items.begin(), offer.items.end(),
                       [](const message::OfferItem& item) { return item.kind != message::ItemKind::Notification; });
}

InboundServer::InboundServer(async::TaskScope& scope, channel::ConnectionSource& source,
                             const crypto::CryptoProvider& crypto, const channel::DeviceIdentity& identity,
                             HelloSource hello, admission::InboundLedger& ledger,
                             std::shared_ptr<admission::Admission> admission, async::Clock& clock,
                             ReceiverSession::FailureCallback onUnexpectedFailure, DeclinedCallback onDeclined)
    : scope_(scope),
      source_(source),
      crypto_(crypto),
      identity_(identity),
      hello_(std::move(hello)),
      ledger_(ledger),
      admission_(std::move(admission)),
      clock_(clock),
      onUnexpectedFailure_(std::move(onUnexpectedFailure)),
      onDeclined_(std::move(onDeclined)),
      baseExecutor_(scope.executor()),
      lane_(asio::make_strand(baseExecutor_)),
      liveSnapshot_(std::make_shared<const std::vector<Live>>()) {}

InboundServer::~InboundServer() = default;

// Spawns work on the strand and awaits it, and an exception from work is rethrown here; the void
// case has no value to pass on.
template <class T>
asio::awaitable<T> InboundServer::onLane(asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(lane_, std::move(work), asio::use_awaitable);
    } else {
        co_return co_await asio::co_spawn(lane_, std::move(work), asio::use_awaitable);
    }
}

// Like onLane but on the plain executor, so a long wait (a handshake, a session's conversation)
// never holds the strand; work must not touch lane-only state.
template <class T>
asio::awaitable<T> InboundServer::offLane(asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(baseExecutor_, std::move(work), asio::use_awaitable);
    } else {
        co_return co_await asio::co_spawn(baseExecutor_, std::move(work), asio::use_awaitable);
    }
}

// admit runs on the lane, so handshaking_ changes only there.
async::TaskHandle<void> InboundServer::start() {
    return scope_.launch(onLane(admit()));
}

asio::awaitable<void> InboundServer::admit() {
    for (;;) {
        std::optional<channel::InboundConnection> next = co_await source_.next();
        if (!next) co_return;
        const std::string& address = next->remoteAddress();
        const auto fromAddress = [&address](const std::shared_ptr<Handshaking>& h) {
            return h->remoteAddress == address;
        };
        // The per-address bound comes first: with four handshakes from one address already listed,
        // the first of them in list order (the oldest) is closed.
        if (static_cast<std::size_t>(std::count_if(handshaking_.begin(), handshaking_.end(), fromAddress)) >=
            MAX_HANDSHAKING_PER_ADDRESS) {
            const auto oldest = std::find_if(handshaking_.begin(), handshaking_.end(), fromAddress);
            // The entry is copied out before erase invalidates the iterator.
            const auto evicted = *oldest;
            handshaking_.erase(oldest);
            evicted->connection->close();
        }
        // Then the overall bound: with 16 handshakes listed, the front one, admitted earliest, is
        // closed.
        if (handshaking_.size() >= MAX_HANDSHAKING) {
            const auto evicted = handshaking_.front();
            handshaking_.erase(handshaking_.begin());
            evicted->connection->close();
        }
        // The entry is listed before serve is launched, so the next connection's counts already
        // include it.
        auto entry = std::make_shared<Handshaking>(Handshaking{next->connection(), next->remoteAddress()});
        handshaking_.push_back(entry);
        (void)scope_.launch(onLane(serve(std::move(entry))));
    }
}

asio::awaitable<void> InboundServer::serve(std::shared_ptr<Handshaking> handshaking) {
    // The holder is shared with ConnectionAdmission and through it with the session.
    auto holder = std::make_shared<SessionHolder>();
    std::optional<ReceiverSession::AcceptResult> result;
    std::exception_ptr failure;
    try {
        message::Hello hello = hello_();
        auto admission = std::make_shared<ConnectionAdmission>(holder, *this);
        auto accepting =
            ReceiverSession::accept(handshaking->connection, crypto_, identity_, std::move(hello), std::move(admission),
                                    clock_, ReceiverSession::OFFER_TIMEOUT, onUnexpectedFailure_);
        // The handshake runs off the lane; serve resumes on the lane once it ends.
        result = co_await offLane(std::move(accepting));
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry is removed whatever the outcome; if admit already evicted it, nothing is erased.
    std::erase(handshaking_, handshaking);
    if (failure) {
        // The connection is ours until a session holds it.
        handshaking->connection->close();
        std::rethrow_exception(failure);
    }
    const auto* ready = std::get_if<ReceiverSession::Ready>(&*result);
    // Any result other than Ready ends serving here without a session.
    if (!ready) co_return;
    const std::shared_ptr<ReceiverSession> session = ready->session;

    // The new session counts against the waiting-for-offer bound; with eight already waiting, the
    // oldest is closed.
    if (awaitingOffer_.size() >= MAX_AWAITING_OFFER) {
        const auto evicted = awaitingOffer_.front();
        awaitingOffer_.erase(awaitingOffer_.begin());
        evicted->channel()->close();
    }
    awaitingOffer_.push_back(session);
    // Set before run, so a decision made during run finds the session to register as live.
    holder->session = session;

    async::TaskHandle<void> showing;
    try {
        // show runs alongside on the lane and lists the session in transfers_ once its offer
        // arrives.
        showing = scope_.launch(onLane(show(holder, session)));
        const admission::InboundOutcome outcome = co_await offLane(session->run());
        const auto* declined = std::get_if<admission::InboundOutcome::Declined>(&outcome);
        // The callback needs the offer the session last asked about, so a decline with no recorded
        // offer reports nothing.
        if (holder->offer && declined && onDeclined_) onDeclined_(session->peer(), *holder->offer, declined->reason);
    } catch (...) {
        failure = std::current_exception();
    }
    // A show that resumes after this is also stopped by the served flag that endServing sets.
    showing.cancel();
    endServing(*holder, session);
    if (failure) std::rethrow_exception(failure);
}

// Removes the session from every list it can be in, and completes the holder's job last, so
// anything waiting on the job finds the live entry already gone.
void InboundServer::endServing(SessionHolder& holder, const std::shared_ptr<ReceiverSession>& session) {
    removeAwaitingOffer(session);
    transfers_.update([&session](const SessionList& shown) {
        SessionList next = shown;
        std::erase(next, session);
        return next;
    });
    if (holder.key) {
        const auto found = live_.find(*holder.key);
        // The entry is erased only while it still names this session, so another session's entry
        // under the same key stays.
        if (found != live_.end() && found->second.session == session) {
            live_.erase(found);
            publishLive();
        }
    }
    holder.served = true;
    // The session holds its admission, which holds this holder.
    holder.session.reset();
    // This wakes a superseding decision, a decision closing a long-paused session, and
    // awaitEnding.
    holder.job->complete();
}

asio::awaitable<void> InboundServer::show(std::shared_ptr<SessionHolder> holder,
                                          std::shared_ptr<ReceiverSession> session) {
    const auto offered = [](const ReceiverState& state) {
        return !std::holds_alternative<ReceiverState::AwaitingOffer>(state);
    };
    // Waits until the session leaves AwaitingOffer, whatever state follows.
    const ReceiverState first = co_await session->state().waitUntil(offered);
    // From here on the session no longer counts against MAX_AWAITING_OFFER.
    removeAwaitingOffer(session);
    // If serving ended during the wait, adding the session now would leave it in transfers_ with
    // nothing to remove it.
    if (holder->served) co_return;
    const message::Offer* offer = offerShownBy(first);
    if (!offer || !isForTheUser(*offer)) co_return;
    if (std::holds_alternative<ReceiverState::Ended>(session->state().value())) co_return;
    transfers_.update([&session](const SessionList& shown) {
        // A session already listed is not added twice, so the order stays as the offers arrived.
        if (std::find(shown.begin(), shown.end(), session) != shown.end()) return shown;
        SessionList next = shown;
        next.push_back(session);
        return next;
    });
}

void InboundServer::removeAwaitingOffer(const std::shared_ptr<ReceiverSession>& session) {
    std::erase(awaitingOffer_, session);
}

asio::awaitable<admission::Decision> InboundServer::decide(std::shared_ptr<SessionHolder> holder, channel::Peer peer,
                                                           message::Hello peerHello, message::Offer offer) {
    // decideLaned is only created here; it runs once awaited, on the lane.
    auto laned = decideLaned(std::move(holder), std::move(peer), std::move(peerHello), std::move(offer));
    co_return co_await onLane(std::move(laned));
}

asio::awaitable<admission::Decision> InboundServer::decideLaned(std::shared_ptr<SessionHolder> holder,
                                                                channel::Peer peer, message::Hello peerHello,
                                                                message::Offer offer) {
    // The sender is the device id the handshake proved, not a field of the offer.
    TransferKey key{peer.deviceId(), offer.transferId};
    // The offer is recorded before any Drop, so serve can report a later decline with it.
    holder->offer = offer;
    // Each key has one claim at a time: a second decision for the transfer, or ifIdle or cancel
    // work running for it, gets Drop.
    if (claims_.contains(key)) co_return admission::Decision::Drop{};
    claims_.emplace(key, Deciding{holder->session});
    std::optional<admission::Decision> decision;
    std::exception_ptr failure;
    try {
        decision =
            co_await decideAlone(std::move(holder), std::move(peer), std::move(peerHello), std::move(offer), key);
    } catch (...) {
        failure = std::current_exception();
    }
    // The claim is released whether the decision returned or threw.
    claims_.erase(key);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*decision);
}

asio::awaitable<admission::Decision> InboundServer::decideAlone(std::shared_ptr<SessionHolder> holder,
                                                                channel::Peer peer, message::Hello peerHello,
                                                                message::Offer offer, TransferKey key) {
    const async::TimeMark now = clock_.now();
    // Marks at least SUPERSESSION_INTERVAL old are forgotten: a mark made at 0 s blocks a
    // supersession at 3 s but not one at 5 s.
    std::erase_if(supersessions_, [now](const auto& entry) { return now - entry.second >= SUPERSESSION_INTERVAL; });

    if (const auto found = live_.find(key); found != live_.end()) {
        // A transfer already superseded within the interval is dropped, so two connections cannot
        // keep closing each other.
        if (supersessions_.contains(key)) co_return admission::Decision::Drop{};
        supersessions_[key] = now;
        const Live superseded = found->second;
        superseded.session->channel()->close();
        // The wait releases the lane, so the old session's endServing can remove its live entry
        // before this decision goes on.
        co_await superseded.job->wait();
    }

    const admission::InboundLedger::Lookup lookup = co_await ledger_.lookup(peer.deviceId(), offer);
    const bool isNew = std::holds_alternative<admission::InboundLedger::Lookup::New>(lookup);
    const auto* resume = std::get_if<admission::InboundLedger::Lookup::Resume>(&lookup);
    // Only a New or Resume lookup of an offer that is not notifications only counts toward the
    // user limits.
    const bool forTheUser = (isNew || resume) && isForTheUser(offer);

    bool counted = false;
    if (forTheUser) {
        std::optional<std::pair<async::TimeMark, Live>> longestPaused;
        std::size_t paused = 0;
        std::int32_t running = 0;
        // Counts the unpaused user transfers and finds the paused one with the smallest mark, the
        // one paused longest.
        for (const auto& [liveKey, live] : live_) {
            if (!live.forTheUser) continue;
            const auto mark = live.session->pauseMark();
            if (!mark) {
                ++running;
                continue;
            }
            ++paused;
            if (!longestPaused || *mark < longestPaused->first) longestPaused.emplace(*mark, live);
        }
        // With MAX_PAUSED_CONNECTIONS already paused, the one paused longest is closed to make
        // room.
        if (paused >= MAX_PAUSED_CONNECTIONS) {
            const Live closing = longestPaused->second;
            closing.session->channel()->close();
            co_await closing.job->wait();
            // live_ may have changed during the wait, so running is counted again.
            running = 0;
            for (const auto& [liveKey, live] : live_) {
                if (live.forTheUser && !isPaused(live)) ++running;
            }
        }
        // Resuming a paused record skips the live limit and is not counted.
        if (!(resume && resume->record.isPaused())) {
            // Decisions still waiting on the admission count as live: once running plus those
            // decisions reaches the limit, a new offer is declined Busy and a resumed one is
            // dropped.
            if (running + decidingCount_ >= MAX_LIVE_TRANSFERS) {
                if (isNew) co_return admission::Decision::Decline{message::DeclineReason::Busy};
                co_return admission::Decision::Drop{};
            }
            ++decidingCount_;
            counted = true;
        }
    }

    std::optional<admission::Decision> decision;
    std::exception_ptr failure;
    try {
        // The system's admission may wait for the user, and the lane is free meanwhile.
        decision = co_await admission_->decide(peer, std::move(peerHello), offer);
    } catch (...) {
        failure = std::current_exception();
    }
    // The count is given back whether the admission returned or threw.
    if (counted) --decidingCount_;
    if (failure) std::rethrow_exception(failure);

    if (std::holds_alternative<admission::Decision::Accept>(*decision)) {
        // The key is set on every Accept, but a live entry needs a session; endServing later
        // removes that entry by this key.
        holder->key = key;
        if (holder->session) {
            live_.insert_or_assign(key, Live{holder->session, holder->job, forTheUser});
            // Readers on other threads see the change only through the snapshot.
            publishLive();
        }
    }
    co_return std::move(*decision);
}

asio::awaitable<void> InboundServer::withdrawn(channel::Peer peer, message::Offer offer,
                                               admission::InboundOutcome outcome) {
    auto laned = withdrawnLaned(std::move(peer), std::move(offer), std::move(outcome));
    co_await onLane(std::move(laned));
}

asio::awaitable<void> InboundServer::withdrawnLaned(channel::Peer peer, message::Offer offer,
                                                    admission::InboundOutcome outcome) {
    co_await admission_->withdrawn(std::move(peer), std::move(offer), std::move(outcome));
}

asio::awaitable<bool> InboundServer::ifIdle(protocol::DeviceId sender, message::TransferId transferId, Work work) {
    TransferKey key{std::move(sender), std::move(transferId)};
    auto laned = ifIdleLaned(std::move(key), std::move(work));
    co_return co_await onLane(std::move(laned));
}

asio::awaitable<bool> InboundServer::ifIdleLaned(TransferKey key, Work work) {
    // A live session whose input has ended gets up to ENDING_WAIT to finish first.
    co_await awaitEnding(key);
    // Any live session or claim for the key answers false without running work.
    if (live_.contains(key) || claims_.contains(key)) co_return false;
    co_await claimWhile(std::move(key), std::move(work));
    co_return true;
}

asio::awaitable<void> InboundServer::awaitEnding(const TransferKey& key) {
    const auto found = live_.find(key);
    // A session whose input has not ended is not waited for, and the call returns at once.
    if (found == live_.end() || !found->second.session->channel()->inputEnded()) co_return;
    // The timeout's result is ignored: if the session is still live, ifIdleLaned answers false.
    const std::shared_ptr<async::Signal> job = found->second.job;
    (void)co_await async::withTimeout(clock_, ENDING_WAIT, job->wait());
}

asio::awaitable<std::shared_ptr<ReceiverSession>> InboundServer::cancel(protocol::DeviceId sender,
                                                                        message::TransferId transferId, Work whenIdle) {
    TransferKey key{std::move(sender), std::move(transferId)};
    auto laned = cancelLaned(std::move(key), std::move(whenIdle));
    co_return co_await onLane(std::move(laned));
}

asio::awaitable<std::shared_ptr<ReceiverSession>> InboundServer::cancelLaned(TransferKey key, Work whenIdle) {
    for (;;) {
        if (const auto claim = claims_.find(key); claim != claims_.end()) {
            // Running ifIdle or cancel work is waited out, then the key is looked up again, since
            // anything may have changed meanwhile.
            if (const auto* changing = std::get_if<Changing>(&claim->second)) {
                const auto job = changing->job;
                co_await job->wait();
                continue;
            }
            // A deciding session is cancelled and returned even before its offer is accepted.
            const auto session = std::get<Deciding>(claim->second).session;
            session->cancel();
            co_return session;
        }
        if (const auto found = live_.find(key); found != live_.end()) {
            const auto session = found->second.session;
            session->cancel();
            co_return session;
        }
        // With no session, whenIdle runs under the key's claim, so any decision for the key
        // meanwhile gets Drop.
        co_await claimWhile(std::move(key), std::move(whenIdle));
        co_return nullptr;
    }
}

asio::awaitable<void> InboundServer::claimWhile(TransferKey key, Work work) {
    const auto job = std::make_shared<async::Signal>();
    // emplace does not replace an existing claim; both callers check claims_ first on the lane.
    claims_.emplace(key, Changing{job});
    std::exception_ptr failure;
    try {
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    claims_.erase(key);
    // The job completes after the claim is gone, so a waiting cancel finds the key free when it
    // looks again.
    job->complete();
    if (failure) std::rethrow_exception(failure);
}

void InboundServer::publishLive() {
    // The copy is built outside the mutex and only the pointer swap is guarded; readers keep
    // whichever snapshot they took.
    auto snapshot = std::make_shared<std::vector<Live>>();
    snapshot->reserve(live_.size());
    for (const auto& [key, live] : live_) snapshot->push_back(live);
    std::lock_guard lock(snapshotMutex_);
    liveSnapshot_ = std::move(snapshot);
}

std::shared_ptr<const std::vector<InboundServer::Live>> InboundServer::liveSnapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return liveSnapshot_;
}

std::int32_t InboundServer::liveTransferCount() const {
    const auto snapshot = liveSnapshot();
    // Which transfers count comes from the last published snapshot, but whether one is paused is
    // read from its session at call time.
    return static_cast<std::int32_t>(std::count_if(
        snapshot->begin(), snapshot->end(), [](const Live& live) { return live.forTheUser && !isPaused(live); }));
}

std::int32_t InboundServer::pausedTransferCount() const {
    const auto snapshot = liveSnapshot();
    return static_cast<std::int32_t>(std::count_if(snapshot->begin(), snapshot->end(),
                                                   [](const Live& live) { return live.forTheUser && isPaused(live); }));
}

}  // namespace twn::core::receiver
