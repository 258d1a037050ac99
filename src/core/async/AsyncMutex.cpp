#include "core/async/AsyncMutex.hpp"

#include <asio/use_awaitable.hpp>

namespace twn::core::async {

AsyncMutex::~AsyncMutex() {
    detail::abortWaits(waiters_);
}

bool AsyncMutex::tryLock() {
    std::lock_guard lock(mutex_);
    detail::purgeClaimed(waiters_);
    if (locked_ || !waiters_.empty()) return false;
    locked_ = true;
    return true;
}

AsyncMutex::Guard AsyncMutex::tryScopedLock() {
    return tryLock() ? Guard(this) : Guard();
}

asio::awaitable<void> AsyncMutex::lock() {
    // Uncontended: taken without suspending.
    if (tryLock()) co_return;
    auto start = [this](detail::WaiterPtr<> node) { enqueue(std::move(node)); };
    co_await detail::asyncWait<>(asio::use_awaitable, std::move(start));
}

void AsyncMutex::enqueue(detail::WaiterPtr<> node) {
    {
        std::lock_guard lock(mutex_);
        detail::purgeClaimed(waiters_);
        if (locked_ || !waiters_.empty()) {
            waiters_.push_back(std::move(node));
            return;
        }
        locked_ = true;
    }
    // Nobody else can see the node yet, so this claim cannot fail.
    detail::claimAndFire(node);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::scopedLock() {
    co_await lock();
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    detail::WaiterPtr<> next;
    {
        std::lock_guard lock(mutex_);
        while (!waiters_.empty()) {
            auto node = std::move(waiters_.front());
            waiters_.pop_front();
            // Claiming under the lock settles a race with a cancel: either the waiter was
            // cancelled first (skip it) or it now owns the lock whatever the cancel does.
            if (node->tryClaim()) {
                next = std::move(node);
                break;
            }
        }
        if (!next) locked_ = false;
    }
    if (next) next->fire(std::error_code{});
}

bool AsyncMutex::isLocked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

}  // namespace twn::core::async
