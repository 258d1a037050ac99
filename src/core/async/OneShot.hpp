#pragma once
// A result that is completed once, from any thread, and awaited by any number of tasks; waiting
// never consumes it, so every waiter and every later wait sees the same value.

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/WaitNode.hpp"

namespace twn::core::async {

template <class T>
class OneShot {
public:
    OneShot() = default;
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;
    /// Waits still pending end as cancelled.
    ~OneShot() { detail::abortWaits(waiters_); }

    /// Sets the value and wakes every waiter; true only for the call that completed it.
    bool complete(T value) {
        std::vector<detail::WaiterPtr<>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (value_) return false;
            value_.emplace(std::move(value));
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) detail::claimAndFire(waiter);
        return true;
    }

    [[nodiscard]] bool isCompleted() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }

    /// A copy of the value once completed; none before.
    [[nodiscard]] std::optional<T> peek() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    /// Waits until completed and returns a copy of the value. Cancellable.
    [[nodiscard]] asio::awaitable<T> wait() const {
        if (auto value = peek()) co_return std::move(*value);
        co_await whenReady();
        // Completed, and never reset: the value stays as long as this does.
        co_return *peek();
    }

    /// Completes (without a value) once this is completed; `cancellable` false ignores cancels.
    template <class Token = asio::use_awaitable_t<>>
    auto whenReady(Token&& token = {}, bool cancellable = true) const {
        return detail::asyncWait<>(
            std::forward<Token>(token), [this](detail::WaiterPtr<> node) { watchReady(std::move(node)); }, cancellable);
    }

private:
    friend struct detail::ArmAccess;
    [[nodiscard]] bool isReady() const { return isCompleted(); }
    void watchReady(detail::WaiterPtr<> node) const {
        {
            std::lock_guard lock(mutex_);
            if (!value_) {
                detail::purgeClaimed(waiters_);
                waiters_.push_back(std::move(node));
                return;
            }
        }
        detail::claimAndFire(node);
    }

    mutable std::mutex mutex_;
    std::optional<T> value_;
    mutable std::vector<detail::WaiterPtr<>> waiters_;
};

}  // namespace twn::core::async
