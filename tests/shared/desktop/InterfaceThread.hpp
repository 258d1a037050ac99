#pragma once
// Plays the interface's thread in tests of the entry object: what the core posts waits here until
// the test runs it.

#include "shared/desktop/DesktopCore.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace twn::shared::desktop {

class InterfaceThread {
public:
    /// Real time a wait may take before the test fails: it only guards against a hang.
    static constexpr std::chrono::seconds HANG_GUARD{30};

    DesktopCore::Post post() {
        return [this](std::function<void()> fn) {
            {
                std::lock_guard lock(mutex_);
                posted_.push_back(std::move(fn));
            }
            changed_.notify_all();
        };
    }

    /// Runs what is posted, in order, until `done` holds; throws when the guard runs out.
    void runUntil(const std::function<bool()>& done) {
        const auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, guard, [this] { return !posted_.empty(); })) {
                throw std::runtime_error("nothing was posted in time");
            }
            auto fn = std::move(posted_.front());
            posted_.pop_front();
            lock.unlock();
            fn();
        }
    }

    /// The outcome a completion receives, once it has been run here.
    template <class T>
    Outcome<T> await(const std::function<void(DesktopCore::Completion<T>)>& call) {
        std::optional<Outcome<T>> outcome;
        call([&outcome](Outcome<T> o) { outcome.emplace(std::move(o)); });
        runUntil([&] { return outcome.has_value(); });
        return *outcome;
    }

    [[nodiscard]] std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
};

/// The message of a failure, for the tests' checks and traces.
inline std::string messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
}

/// Waits until `holds` is true of state that core threads change; throws when the guard runs out.
inline void eventually(const std::function<bool()>& holds) {
    const auto guard = std::chrono::steady_clock::now() + InterfaceThread::HANG_GUARD;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > guard) throw std::runtime_error("the state did not come in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace twn::shared::desktop
