#pragma once
// A state value that others watch: readable from any thread, replaced as a whole, and announced
// only when it really changes. Waits and subscriptions never miss the value that holds now.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/Stream.hpp"
#include "core/async/WaitNode.hpp"

namespace twn::core::async {

template <class T>
class Observable {
public:
    explicit Observable(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}

    /// A copy of the current value.
    [[nodiscard]] T value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    /// Replaces the value; nobody is told when it equals the current one. True when it changed.
    bool set(T next) const {
        return update([&](const T&) { return std::move(next); });
    }

    /// Replaces the value with `fn(current)`, atomically with respect to other updates (fn runs
    /// under the lock: it must be quick and must not touch this observable). True when it changed.
    template <class F>
    bool update(F fn) const {
        std::vector<detail::WaiterPtr<>> woken;
        {
            std::lock_guard lock(state_->mutex);
            T next = fn(static_cast<const T&>(state_->value));
            if (next == state_->value) return false;
            state_->value = std::move(next);
            ++state_->version;
            woken.swap(state_->watchers);
        }
        for (auto& node : woken) detail::claimAndFire(node);
        return true;
    }

    /// Replaces the value only when it still equals `expected`. True when it did.
    bool compareAndSet(const T& expected, T next) const {
        bool matched = false;
        update([&](const T& current) {
            if (!(current == expected)) return current;
            matched = true;
            return std::move(next);
        });
        return matched;
    }

    /// Waits until `predicate(value)` holds and gives that value; at once when it already holds.
    /// Cancellable. Name the predicate before the co_await (no lambda inside the expression).
    template <class Predicate>
    [[nodiscard]] asio::awaitable<T> waitUntil(Predicate predicate) const {
        return waitFor(state_, std::move(predicate));
    }

    /// A stream of the value: the current one first, then each change; a slow collector skips
    /// to the newest value. It never ends by itself.
    [[nodiscard]] Stream<T> stream() const { return Stream<T>(std::make_shared<Subscription>(state_)); }

private:
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        T value;
        std::uint64_t version = 0;
        std::vector<detail::WaiterPtr<>> watchers;
    };

    static std::pair<T, std::uint64_t> snapshot(State& state) {
        std::lock_guard lock(state.mutex);
        return {state.value, state.version};
    }

    template <class Predicate>
    static asio::awaitable<T> waitFor(std::shared_ptr<State> state, Predicate predicate) {
        for (;;) {
            auto [value, version] = snapshot(*state);
            if (predicate(static_cast<const T&>(value))) co_return value;
            co_await waitNewer(state, version);
        }
    }

    static asio::awaitable<void> waitNewer(std::shared_ptr<State> state, std::uint64_t seen) {
        auto start = [state, seen](detail::WaiterPtr<> node) {
            {
                std::lock_guard lock(state->mutex);
                if (state->version == seen) {
                    detail::purgeClaimed(state->watchers);
                    state->watchers.push_back(std::move(node));
                    return;
                }
            }
            detail::claimAndFire(node);
        };
        return detail::asyncWait<>(asio::use_awaitable, std::move(start));
    }

    class Subscription final : public StreamSource<T> {
    public:
        explicit Subscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
        asio::awaitable<std::optional<T>> next() override {
            if (seen_) co_await waitNewer(state_, *seen_);
            auto [value, version] = snapshot(*state_);
            seen_ = version;
            co_return std::optional<T>(std::move(value));
        }

    private:
        std::shared_ptr<State> state_;
        std::optional<std::uint64_t> seen_;
    };

    std::shared_ptr<State> state_;
};

}  // namespace twn::core::async
