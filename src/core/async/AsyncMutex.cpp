#include "core/async/AsyncMutex.hpp"

#include <asio/use_awaitable.hpp>

namespace twn::core::async {

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

bool AsyncMutex::tryLock() {
    std::lock_guard lock(state_->mutex);
    detail::purgeClaimed(state_->waiters);
    if (state_->locked || !state_->waiters.empty()) return false;
    state_->locked = true;
    return true;
}

AsyncMutex::Guard AsyncMutex::tryScopedLock() {
    return tryLock() ? Guard(this) : Guard();
}

asio::awaitable<void> AsyncMutex::lock() {
    return lockState(state_);
}

asio::awaitable<void> AsyncMutex::lockState(std::shared_ptr<State> state) {
    {
        // Uncontended: taken without suspending.
        std::lock_guard lock(state->mutex);
        detail::purgeClaimed(state->waiters);
        if (!state->locked && state->waiters.empty()) {
            state->locked = true;
            co_return;
        }
    }
    auto start = [state](detail::WaiterPtr<> node) {
        {
            std::lock_guard lock(state->mutex);
            detail::purgeClaimed(state->waiters);
            if (state->locked || !state->waiters.empty()) {
                state->waiters.push_back(std::move(node));
                return;
            }
            state->locked = true;
        }
        // Nobody else can see the node yet, so this claim cannot fail.
        detail::claimAndFire(node);
    };
    co_await detail::asyncWait<>(asio::use_awaitable, std::move(start));
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::scopedLock() {
    co_await lock();
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    detail::WaiterPtr<> next;
    {
        std::lock_guard lock(state_->mutex);
        while (!state_->waiters.empty()) {
            auto node = std::move(state_->waiters.front());
            state_->waiters.pop_front();
            // Claiming under the lock settles a race with a cancel: either the waiter was
            // cancelled first (skip it) or it now owns the lock whatever the cancel does.
            if (node->tryClaim()) {
                next = std::move(node);
                break;
            }
        }
        if (!next) state_->locked = false;
    }
    if (next) next->fire(std::error_code{});
}

bool AsyncMutex::isLocked() const {
    std::lock_guard lock(state_->mutex);
    return state_->locked;
}

}  // namespace twn::core::async
