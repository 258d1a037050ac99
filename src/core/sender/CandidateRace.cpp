/*
 * Reaches one device by racing its candidates inside a task scope. reach creates a shared Race and
 * runs raceCandidates, which lists candidates and starts them one at a time, up to MAX_CANDIDATES.
 * It starts the next after each CONNECT_STAGGER, answer or piece of news, and relists after
 * answers and news. Each tryCandidate opens and handshakes one candidate and pushes its result to
 * the Race's queue. The first Peer wins; otherwise the highest-ranked failure stands. reach then
 * closes every session it does not hand on. known_ and lastHandshakeFailure_ outlive the reach for
 * later waits, the latter behind the mutex.
 */
#include "core/sender/CandidateRace.hpp"

#include "core/async/SelectFirst.hpp"
#include "core/async/UnboundedQueue.hpp"

#include <exception>
#include <utility>

namespace twn::core::sender {

namespace {

using async::TaskScope;
using async::TimeMark;

}  // namespace

// The state one reach shares with its candidate tasks.
struct CandidateRace::Race {
    // Empty means any device that completes the handshake wins.
    std::optional<protocol::DeviceId> expected;
    SenderSession::Confirm confirm;
    // When true, the user's cancel may end listing and waiting with Nobody while no connection is
    // in flight.
    bool givesWay = true;
    // Each candidate task that runs to its end pushes one result, paired with its candidate.
    async::UnboundedQueue<std::pair<CandidatePtr, Reached>> results;
    // Set to the first Peer; reach closes it if the race then throws.
    std::optional<reached::Peer> winner;
};

CandidateRace::CandidateRace(std::shared_ptr<OutboundTransfer> transfer, std::shared_ptr<Connector> connector,
                             const crypto::CryptoProvider& crypto, const channel::DeviceIdentity& identity,
                             protocol::message::Hello hello, const async::Signal& cancelled, async::Clock& clock,
                             asio::thread_pool& pool)
    : transfer_(std::move(transfer)),
      connector_(std::move(connector)),
      crypto_(crypto),
      identity_(identity),
      hello_(std::move(hello)),
      cancelled_(cancelled),
      clock_(clock),
      pool_(pool) {}

std::vector<CandidatePtr> CandidateRace::known() const {
    return std::vector<CandidatePtr>(known_.begin(), known_.end());
}

std::optional<channel::HandshakeFailure> CandidateRace::lastHandshakeFailure() const {
    std::lock_guard lock(mutex_);
    return lastHandshakeFailure_;
}

asio::awaitable<Reached> CandidateRace::reach(std::optional<protocol::DeviceId> expected,
                                              SenderSession::Confirm confirm, bool givesWay) {
    // Shared so that the candidate tasks and reach, which reads the queue after the scope ends,
    // all see the same state.
    auto race = std::make_shared<Race>();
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
    // best is set whenever the scope finished without throwing.
    co_return std::move(*best);
}

asio::awaitable<Reached> CandidateRace::raceCandidates(TaskScope& scope, std::shared_ptr<Race> race) {
    // The window counts from the start of the race, so time spent on started candidates uses it
    // up.
    const TimeMark deadline = clock_.now() + REACH_WINDOW;
    // Waiting for new candidates is possible only with a discovering connector and while no
    // receiver has accepted.
    const bool mayWait = connector_->discovers() && !transfer_->accepted();
    auto listing = listUnlessCancelled(scope, race->givesWay);
    std::optional<std::vector<CandidatePtr>> firstListed = co_await std::move(listing);
    // The user's cancel arrived before the first list.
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
        // Each call starts at most one candidate: the first listed one, in the connector's
        // best-first order, that has not been started yet.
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
        // Connections are in flight: wait for an answer, for news, or for the stagger to start
        // another candidate.
        if (answered < started.size()) {
            auto stagger = async::deadlineArm(clock_, clock_.now() + CONNECT_STAGGER);
            const RaceEvent event = co_await async::selectFirst(
                async::on(RaceEvent::Answered, async::arm(race->results)),
                async::on(RaceEvent::News, async::arm(newsTask)), async::on(RaceEvent::NextDue, std::move(stagger)));
            if (event == RaceEvent::Answered) {
                auto pair = race->results.tryReceive();
                // A wake with an empty queue just loops again.
                if (!pair) continue;
                if (auto* peer = std::get_if<reached::Peer>(&pair->second)) {
                    race->winner = std::move(*peer);
                    connector_->authenticated(pair->first);
                    break;
                }
                // Replaces only on a strictly higher rank. ConnectionLost (1) and then
                // IdentityMismatch (2) keeps the latter; a second IdentityMismatch keeps the
                // first.
                if (attempt_rules::rank(pair->second) > attempt_rules::rank(best)) best = pair->second;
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
            async::Arm cancelled = race->givesWay ? async::arm(cancelled_) : async::neverArm();
            auto window = async::deadlineArm(clock_, deadline);
            const RaceEvent event =
                co_await async::selectFirst(async::on(RaceEvent::CancelledLocally, std::move(cancelled)),
                                            async::on(RaceEvent::News, async::arm(newsTask)),
                                            async::on(RaceEvent::WindowClosed, std::move(window)));
            gaveWay = event == RaceEvent::CancelledLocally;
            if (event != RaceEvent::News) break;
            askAgain = true;
        } else {
            // Nothing is in flight and no waiting is allowed, so the race ends with best.
            break;
        }
        if (askAgain) {
            // The relisting gives way to the cancel only when no connection is in flight, since a
            // started one could still carry the cancel to the receiver.
            auto relisting = listUnlessCancelled(scope, race->givesWay && answered == started.size());
            std::optional<std::vector<CandidatePtr>> relisted = co_await std::move(relisting);
            if (!relisted) {
                gaveWay = true;
                break;
            }
            listed = std::move(*relisted);
            known.insert(listed.begin(), listed.end());
            // A new watch starts only after the old one has ended, and it uses the enlarged known
            // set.
            if (newsTask.done()) newsTask = watchNews();
        }
        startNext();
    }

    // Kept so that known(), and the news waits built on it, treat every candidate seen in this
    // reach as old.
    known_ = known;
    newsTask.cancel();
    for (const auto& job : jobs) job.cancel();
    // Waiting for every job lets reach drain the queue knowing no task is still pushing.
    for (const auto& job : jobs) co_await job.wait();
    // What the started candidates found no longer matters: the send ends as the user's cancel.
    if (gaveWay) co_return reached::Nobody{};
    co_return best;
}

asio::awaitable<std::optional<std::vector<CandidatePtr>>> CandidateRace::listUnlessCancelled(TaskScope& scope,
                                                                                             bool givesWay) {
    // Without givesWay the list is awaited however long it takes.
    if (!givesWay) co_return co_await connector_->candidates();
    // With nothing in flight there is no connection left that could carry the cancel to the receiver,
    // so waiting on for the list (a device not sighted yet) would only keep the user waiting.
    if (cancelled_.isCompleted()) co_return std::nullopt;
    auto asking = connector_->candidates();
    auto task = scope.launch(std::move(asking));
    enum class Event { CancelledLocally, Listed };
    const Event event = co_await async::selectFirst(async::on(Event::CancelledLocally, async::arm(cancelled_)),
                                                    async::on(Event::Listed, async::arm(task)));
    if (event == Event::Listed) co_return co_await task.join();
    // The cancel came first, so the listing is abandoned.
    task.cancel();
    co_return std::nullopt;
}

asio::awaitable<void> CandidateRace::tryCandidate(CandidatePtr candidate, std::shared_ptr<Race> race) {
    auto connection = co_await candidate->open();
    if (!connection) {
        // Nobody ranks 0, so an unreachable candidate never displaces a failure.
        race->results.push({std::move(candidate), Reached(reached::Nobody{})});
        co_return;
    }
    auto connecting = SenderSession::connect(std::move(connection), crypto_, identity_, hello_, race->expected,
                                             transfer_, race->confirm, clock_, pool_);
    auto result = co_await std::move(connecting);
    if (auto* ready = std::get_if<SenderSession::Ready>(&result)) {
        race->results.push({std::move(candidate), Reached(reached::Peer{std::move(*ready)})});
    } else {
        // The failure is empty when the receiver's Hello was invalid.
        auto failure = std::get<SenderSession::NoSession>(std::move(result)).failure;
        race->results.push({std::move(candidate), Reached(reached::WrongPeer{std::move(failure)})});
    }
}

}  // namespace twn::core::sender
