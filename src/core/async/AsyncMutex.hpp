#pragma once
// A task lock: waiting for it suspends the task, never the thread. Waiters are served in order of
// arrival; a cancelled lock never leaves the mutex held (a grant that races the cancel is kept by
// the waiter, whose guard releases it).

#include <deque>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/async/WaitNode.hpp"

namespace twn::core::async {

class AsyncMutex {
public:
    /// Holds the lock and releases it when destroyed (or on `unlock`). Movable.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
        }
        [[nodiscard]] bool ownsLock() const { return mutex_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    /// Waits still in line end as cancelled; the mutex must not be held by anyone.
    ~AsyncMutex();

    /// Takes the lock when it is free and nobody queues for it; never waits.
    [[nodiscard]] bool tryLock();
    /// `tryLock` with a guard: one that owns the lock, or an empty one.
    [[nodiscard]] Guard tryScopedLock();
    /// Waits in line for the lock. Cancellable; the caller must `unlock` after it returns.
    [[nodiscard]] asio::awaitable<void> lock();
    /// Waits for the lock and hands it over in a guard. Cancellable.
    [[nodiscard]] asio::awaitable<Guard> scopedLock();
    /// Passes the lock to the next waiter in line, or frees it.
    void unlock();

    [[nodiscard]] bool isLocked() const;

private:
    // Files a waiter in line, or grants the lock at once when it is free.
    void enqueue(detail::WaiterPtr<> node);

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<detail::WaiterPtr<>> waiters_;
};

}  // namespace twn::core::async
