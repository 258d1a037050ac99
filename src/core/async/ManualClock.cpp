#include "core/async/ManualClock.hpp"

#include <vector>

namespace twn::core::async {

ManualClock::ManualClock(asio::io_context& context, TimeMark start) : context_(context), now_(start) {}

TimeMark ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::startWait(TimeMark deadline, detail::WaiterPtr<> node, const asio::any_io_executor&) {
    {
        std::lock_guard lock(mutex_);
        if (deadline > now_) {
            const Key key{deadline, arrivals_++};
            node->setAbandon([this, key] {
                std::lock_guard inner(mutex_);
                waits_.erase(key);
            });
            waits_.emplace(key, std::move(node));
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
        std::lock_guard lock(mutex_);
        auto first = waits_.begin();
        if (first == waits_.end() || first->first.first > limit) return false;
        const TimeMark deadline = first->first.first;
        now_ = deadline;
        while (first != waits_.end() && first->first.first == deadline) {
            due.push_back(std::move(first->second));
            first = waits_.erase(first);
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
        std::lock_guard lock(mutex_);
        if (now_ < target) now_ = target;
    }
    runUntilIdle();
}

bool ManualClock::advanceToNextWait() {
    runUntilIdle();
    TimeMark next;
    {
        std::lock_guard lock(mutex_);
        if (waits_.empty()) return false;
        next = waits_.begin()->first.first;
    }
    fireDue(next);
    runUntilIdle();
    return true;
}

std::size_t ManualClock::pendingWaits() const {
    std::lock_guard lock(mutex_);
    return waits_.size();
}

}  // namespace twn::core::async
