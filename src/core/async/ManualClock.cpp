/*
 * Simulated time for tests: pending sleeps sit in a map keyed by deadline, then by arrival count,
 * and advance fires them in that order. The queue is held by a shared_ptr so that abandon hooks
 * can still erase their entries after the clock is gone. After each firing the test's io_context
 * is polled, so woken tasks run and may file further waits before time moves on.
 */
#include "core/async/ManualClock.hpp"

#include <vector>

namespace twn::core::async {

ManualClock::ManualClock(asio::io_context& context, TimeMark start)
    : context_(context), queue_(std::make_shared<Queue>()) {
    queue_->now = start;
}

TimeMark ManualClock::now() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->now;
}

void ManualClock::startWait(TimeMark deadline, detail::WaiterPtr<> node, const asio::any_io_executor&) {
    {
        std::lock_guard lock(queue_->mutex);
        // A deadline at or before now completes at once, outside the lock.
        if (deadline > queue_->now) {
            // The arrival counter breaks ties, so equal deadlines fire in the order they were
            // filed.
            const Key key{deadline, queue_->arrivals++};
            node->setAbandon([weak = std::weak_ptr<Queue>(queue_), key] {
                if (auto queue = weak.lock()) {
                    std::lock_guard inner(queue->mutex);
                    queue->waits.erase(key);
                }
            });
            queue_->waits.emplace(key, std::move(node));
            return;
        }
    }
    detail::claimAndFire(node);
}

void ManualClock::runUntilIdle() {
    // poll, never run: the work guards of spawned tasks would keep run() blocked for ever.
    context_.restart();
    context_.poll();
}

bool ManualClock::fireDue(TimeMark limit) {
    std::vector<detail::WaiterPtr<>> due;
    {
        std::lock_guard lock(queue_->mutex);
        auto& waits = queue_->waits;
        auto first = waits.begin();
        // Only the earliest deadline is taken per call; for example, waits at 5 and 9 with limit
        // 10 need two calls, and a third returns false.
        if (first == waits.end() || first->first.first > limit) return false;
        const TimeMark deadline = first->first.first;
        queue_->now = deadline;
        while (first != waits.end() && first->first.first == deadline) {
            due.push_back(std::move(first->second));
            first = waits.erase(first);
        }
    }
    for (auto& node : due) detail::claimAndFire(node);
    return true;
}

void ManualClock::advance(Duration d) {
    runUntilIdle();
    const TimeMark target = now() + d;
    while (fireDue(target)) runUntilIdle();
    {
        std::lock_guard lock(queue_->mutex);
        // Ends at the target even when no wait fell due at it.
        if (queue_->now < target) queue_->now = target;
    }
    runUntilIdle();
}

bool ManualClock::advanceToNextWait() {
    runUntilIdle();
    TimeMark next;
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->waits.empty()) return false;
        next = queue_->waits.begin()->first.first;
    }
    fireDue(next);
    runUntilIdle();
    return true;
}

std::size_t ManualClock::pendingWaits() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->waits.size();
}

}  // namespace twn::core::async
