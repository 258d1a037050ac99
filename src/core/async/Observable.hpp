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
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    /// Waits still pending end as cancelled. Streams of it must not outlive it.
    ~Observable() { detail::abortWaits(watchers_); }

    /// A copy of the current value.
    [[nodiscard]] T value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    /// Replaces the value; nobody is told when it equals the current one. True when it changed.
    bool set(T next) {
        return update([&](const T&) { return std::move(next); });
    }

    /// Replaces the value with `fn(current)`, atomically with respect to other updates (fn runs
    /// under the lock: it must be quick and must not touch this observable). True when it changed.
    template <class F>
    bool update(F fn) {
        std::vector<detail::WaiterPtr<>> woken;
        {
            std::lock_guard lock(mutex_);
            T next = fn(static_cast<const T&>(value_));
            if (next == value_) return false;
            value_ = std::move(next);
            ++version_;
            woken.swap(watchers_);
        }
        for (auto& node : woken) detail::claimAndFire(node);
        return true;
    }

    /// Replaces the value only when it still equals `expected`. True when it did.
    bool compareAndSet(const T& expected, T next) {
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
        for (;;) {
            auto [value, version] = snapshot();
            if (predicate(static_cast<const T&>(value))) co_return value;
            co_await waitNewer(version);
        }
    }

    /// A stream of the value: the current one first, then each change; a slow collector skips
    /// to the newest value. It never ends by itself.
    [[nodiscard]] Stream<T> stream() const { return Stream<T>(std::make_shared<Subscription>(*this)); }

private:
    std::pair<T, std::uint64_t> snapshot() const {
        std::lock_guard lock(mutex_);
        return {value_, version_};
    }

    asio::awaitable<void> waitNewer(std::uint64_t seen) const {
        auto start = [this, seen](detail::WaiterPtr<> node) {
            {
                std::lock_guard lock(mutex_);
                if (version_ == seen) {
                    detail::purgeClaimed(watchers_);
                    watchers_.push_back(std::move(node));
                    return;
                }
            }
            detail::claimAndFire(node);
        };
        return detail::asyncWait<>(asio::use_awaitable, std::move(start));
    }

    class Subscription final : public StreamSource<T> {
    public:
        explicit Subscription(const Observable& observable) : observable_(observable) {}
        asio::awaitable<std::optional<T>> next() override {
            if (seen_) co_await observable_.waitNewer(*seen_);
            auto [value, version] = observable_.snapshot();
            seen_ = version;
            co_return std::optional<T>(std::move(value));
        }

    private:
        const Observable& observable_;
        std::optional<std::uint64_t> seen_;
    };

    mutable std::mutex mutex_;
    T value_;
    std::uint64_t version_ = 0;
    mutable std::vector<detail::WaiterPtr<>> watchers_;
};

}  // namespace twn::core::async
