#pragma once
// A result that is completed once, from any thread, and awaited by any number of tasks; waiting
// never consumes it, so every waiter and every later wait sees the same value.

#include <memory>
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
    OneShot() : state_(std::make_shared<State>()) {}

    /// Sets the value and wakes every waiter; true only for the call that completed it.
    bool complete(T value) const {
        std::vector<detail::WaiterPtr<>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value) return false;
            state_->value.emplace(std::move(value));
            waiters.swap(state_->waiters);
        }
        for (auto& waiter : waiters) detail::claimAndFire(waiter);
        return true;
    }

    [[nodiscard]] bool isCompleted() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

    /// A copy of the value once completed; none before.
    [[nodiscard]] std::optional<T> peek() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    /// Waits until completed and returns a copy of the value. Cancellable.
    [[nodiscard]] asio::awaitable<T> wait() const { return waitState(state_); }

    /// Completes (without a value) once this is completed; `cancellable` false ignores cancels.
    template <class Token = asio::use_awaitable_t<>>
    auto whenReady(Token&& token = {}, bool cancellable = true) const {
        return detail::asyncWait<>(
            std::forward<Token>(token), [state = state_](detail::WaiterPtr<> node) { watch(*state, std::move(node)); },
            cancellable);
    }

    // The readiness interface of selectFirst.
    [[nodiscard]] bool isReady() const { return isCompleted(); }
    void watchReady(detail::WaiterPtr<> node) const { watch(*state_, std::move(node)); }

private:
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::vector<detail::WaiterPtr<>> waiters;
    };

    static asio::awaitable<T> waitState(std::shared_ptr<State> state) {
        {
            std::lock_guard lock(state->mutex);
            if (state->value) co_return *state->value;
        }
        auto start = [state](detail::WaiterPtr<> node) { watch(*state, std::move(node)); };
        co_await detail::asyncWait<>(asio::use_awaitable, std::move(start));
        std::lock_guard lock(state->mutex);
        co_return *state->value;
    }

    static void watch(State& state, detail::WaiterPtr<> node) {
        {
            std::lock_guard lock(state.mutex);
            if (!state.value) {
                detail::purgeClaimed(state.waiters);
                state.waiters.push_back(std::move(node));
                return;
            }
        }
        detail::claimAndFire(node);
    }

    std::shared_ptr<State> state_;
};

}  // namespace twn::core::async
