#pragma once
// A lock for critical sections of a few instructions (list links, a claim and a queue step),
// where a std::mutex costs more than the work it guards. Waits by spinning, then by yielding the
// thread, so a holder that was preempted is not starved. Never hold it across a call that may block.

#include <atomic>
#include <thread>

namespace twn::core::async::detail {

class SpinLock {
public:
    void lock() noexcept {
        for (unsigned attempt = 0; locked_.exchange(true, std::memory_order_acquire); ++attempt) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (++attempt > 64) std::this_thread::yield();
            }
        }
    }
    [[nodiscard]] bool try_lock() noexcept {
        return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

}  // namespace twn::core::async::detail
