/*
 * Waits the delivery loop uses between attempts: for the network, until a retry is due, while the
 * transfer is paused, and for news. News is either a candidate missing from the race's latest
 * known set or a network change. Waits that race tasks run them in a FailTogether scope and cancel
 * the losers. unlessCancelled wraps any of them so that the user's cancel ends it with none.
 */
#include "core/sender/DeliveryWaits.hpp"

#include "core/async/SelectFirst.hpp"
#include "core/async/WithTimeout.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace twn::core::sender {

namespace {

using async::TaskScope;
using async::TimeMark;

}  // namespace

DeliveryWaits::DeliveryWaits(std::shared_ptr<OutboundTransfer> transfer, std::shared_ptr<Connector> connector,
                             std::shared_ptr<NetworkMonitor> network, const async::Signal& cancelled,
                             const CandidateRace& race, async::Clock& clock)
    : transfer_(std::move(transfer)),
      connector_(std::move(connector)),
      network_(std::move(network)),
      cancelled_(cancelled),
      race_(race),
      clock_(clock) {}

// Gives none on the user's cancel, and otherwise the work's own answer.
asio::awaitable<std::optional<bool>> DeliveryWaits::unlessCancelled(asio::awaitable<bool> work) {
    // A cancel that is already there wins over work that would end at once.
    if (cancelled_.isCompleted()) co_return std::nullopt;
    auto body = [this, work = std::move(work)](TaskScope& scope) mutable {
        return untilCancelled(scope, std::move(work));
    };
    auto waiting = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    co_return co_await std::move(waiting);
}

asio::awaitable<std::optional<bool>> DeliveryWaits::untilCancelled(TaskScope& scope, asio::awaitable<bool> work) {
    auto task = scope.launch(std::move(work));
    enum class Event { Done, CancelledLocally };
    const Event event = co_await async::selectFirst(async::on(Event::Done, async::arm(task)),
                                                    async::on(Event::CancelledLocally, async::arm(cancelled_)));
    if (event == Event::Done) co_return co_await task.join();
    task.cancel();
    co_return std::nullopt;
}

asio::awaitable<bool> DeliveryWaits::networkWithin(std::optional<async::Duration> budget) {
    if (!budget) {
        co_await network_->awaitAvailable();
        co_return true;
    }
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(*budget);
    // Rounding up means a budget of 0.3 ms still waits 1 ms; only a zero or negative budget
    // answers false at once.
    if (millis <= std::chrono::milliseconds::zero()) co_return false;
    auto available = network_->awaitAvailable();
    co_return co_await async::withTimeout(clock_, millis, std::move(available));
}

asio::awaitable<bool> DeliveryWaits::forRetry(TimeMark due, TimeMark earliest) {
    auto heard = news();
    // News must come before `due`. After that it still waits until `earliest`, capped at due.
    // Example: news at 2 s, earliest 5 s, due 10 s: it sleeps until 5 s and answers true.
    const bool came = co_await async::withTimeout(clock_, clock_.remaining(due), std::move(heard));
    if (!came) co_return false;
    co_await clock_.sleepUntil(std::min(earliest, due));
    co_return clock_.now() < due;
}

asio::awaitable<bool> DeliveryWaits::whilePaused(TimeMark wakeAt, TimeMark earliest, bool listen) {
    // Whether this side holds the pause is read once, at the start of the wait.
    const bool heldByMe = transfer_->holding().value().byMe;
    auto body = [this, wakeAt, earliest, listen, heldByMe](TaskScope& scope) {
        return pausedWaitIn(scope, wakeAt, earliest, listen, heldByMe);
    };
    auto waiting = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    co_return co_await std::move(waiting);
}

asio::awaitable<bool> DeliveryWaits::pausedWaitIn(TaskScope& scope, TimeMark wakeAt, TimeMark earliest, bool listen,
                                                  bool heldByMe) {
    // A hold by the receiver alone can only end over a connection, so nothing here waits for it.
    async::TaskHandle<void> resumed;
    async::TaskHandle<bool> heard;
    // Arms default to never, so a wait that was not launched can never win the select.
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
    // Only news can answer true; time up or a release by this side answers false.
    if (event == Event::Heard) answer = co_await heard.join();
    resumed.cancel();
    heard.cancel();
    co_return answer;
}

asio::awaitable<void> DeliveryWaits::released() {
    // Ends once this side no longer holds the transfer, whether or not the receiver still does.
    auto notMine = [](const Holding& holding) { return !holding.byMe; };
    (void)co_await transfer_->holding().waitUntil(notMine);
}

asio::awaitable<bool> DeliveryWaits::heardBefore(TimeMark earliest, TimeMark wakeAt) {
    co_await news();
    co_await clock_.sleepUntil(earliest);
    // True only when both the news and the earliest time came before wakeAt.
    co_return clock_.now() < wakeAt;
}

asio::awaitable<bool> DeliveryWaits::sleepUntil(TimeMark until) {
    co_await clock_.sleepUntil(until);
    // Always false, the same answer as a wait that ran out of time.
    co_return false;
}

asio::awaitable<void> DeliveryWaits::news() {
    auto body = [this](TaskScope& scope) { return firstNews(scope); };
    auto waiting = TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    co_await std::move(waiting);
}

asio::awaitable<void> DeliveryWaits::firstNews(TaskScope& scope) {
    // Candidates that the latest reach already knew of do not count as news.
    auto learning = connector_->awaitNew(race_.known());
    auto changing = network_->awaitChange();
    auto learned = scope.launch(std::move(learning));
    auto changed = scope.launch(std::move(changing));
    (void)co_await async::selectFirst(async::arm(learned), async::arm(changed));
    learned.cancel();
    changed.cancel();
}

}  // namespace twn::core::sender
