/*
 * Delays a release until saves have been quiet for a while. `touched` sets `due_` under `mutex_`
 * and starts the thread the first time it is called. The thread sleeps until `due_` has passed,
 * clears it, runs every hook under `hooksMutex_`, then calls `release_` without holding `mutex_`.
 * Hooks keep list iterators, which stay valid while other entries come and go.
 */
#include "shared/storage/QuietRelease.hpp"

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace twn::shared::storage {

QuietRelease::QuietRelease(std::chrono::milliseconds quiet, std::function<void()> release)
    : quiet_(quiet), release_(std::move(release)) {}

// `thread_` is declared last, so it is destroyed first: the jthread requests a stop and joins, and
// the stoppable waits return at once.
QuietRelease::~QuietRelease() = default;

void QuietRelease::touched() {
    const std::scoped_lock lock(mutex_);
    due_ = std::chrono::steady_clock::now() + quiet_;
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](const std::stop_token& stop) { releaseWhenDue(stop); });
    }
    wake_.notify_one();
}

void QuietRelease::releaseWhenDue(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!due_) {
            // This also returns when a stop is requested, and the loop's check then ends the
            // thread.
            wake_.wait(lock, stop, [this] { return due_.has_value(); });
            continue;
        }
        if (std::chrono::steady_clock::now() < *due_) {
            // Wakes at the due time, or earlier when stopped; a later `touched` only moves it on.
            const auto due = *due_;
            wake_.wait_until(lock, stop, due, [] { return false; });
            continue;
        }
        // `due_` is cleared before unlocking, so a `touched` during the hooks or the release sets
        // a fresh due time and causes one more round.
        due_.reset();
        // Unlocked so that `touched` never waits for the hooks or the trim.
        lock.unlock();
        {
            const std::scoped_lock hooks(hooksMutex_);
            for (const auto& drop : hooks_) drop();
        }
        release_();
        lock.lock();
    }
}

QuietRelease::Hook QuietRelease::beforeRelease(std::function<void()> drop) {
    const std::scoped_lock lock(hooksMutex_);
    hooks_.push_front(std::move(drop));
    return Hook(this, hooks_.begin());
}

QuietRelease::Hook::Hook(Hook&& other) noexcept
    : release_(std::exchange(other.release_, nullptr)), position_(other.position_) {}

QuietRelease::Hook& QuietRelease::Hook::operator=(Hook&& other) noexcept {
    if (this != &other) {
        reset();
        release_ = std::exchange(other.release_, nullptr);
        position_ = other.position_;
    }
    return *this;
}

QuietRelease::Hook::~Hook() {
    reset();
}

void QuietRelease::Hook::reset() {
    if (release_ == nullptr) return;
    // Holding `hooksMutex_` here makes a hook's end wait for any drops that are running.
    const std::scoped_lock lock(release_->hooksMutex_);
    release_->hooks_.erase(position_);
    release_ = nullptr;
}

QuietRelease& QuietRelease::allocator() {
    static QuietRelease release(QUIET, [] {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
    return release;
}

}  // namespace twn::shared::storage
