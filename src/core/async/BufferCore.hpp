#pragma once
// The shared inside of the value queues: items under one lock, receivers waiting in line, and
// watchers (selects) woken whenever an item arrives or the buffer closes.

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/WaitNode.hpp"

namespace twn::core::async::detail {

template <class T>
class BufferCore {
public:
    /// Runs `change(items)` under the lock (unless closed), then serves receivers in line and
    /// wakes watchers. Gives what `change` returned, or none when closed.
    template <class F>
    auto modify(F change) -> std::optional<decltype(change(std::declval<std::deque<T>&>()))> {
        using R = decltype(change(std::declval<std::deque<T>&>()));
        std::optional<R> result;
        std::vector<std::pair<WaiterPtr<std::optional<T>>, T>> served;
        std::vector<WaiterPtr<>> woken;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return std::nullopt;
            result.emplace(change(items_));
            serve(served);
            if (!items_.empty() || closed_) woken.swap(watchers_);
        }
        deliver(served, woken);
        return result;
    }

    /// Ends the buffer: items already in it are still received; afterwards receivers get none, or
    /// the failure rethrown when one is given. Later closes change nothing.
    void close(std::exception_ptr failure) {
        std::vector<std::pair<WaiterPtr<std::optional<T>>, T>> served;
        std::vector<WaiterPtr<>> woken;
        std::vector<WaiterPtr<std::optional<T>>> ended;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            failure_ = std::move(failure);
            serve(served);
            woken.swap(watchers_);
            if (items_.empty()) {
                ended.assign(receivers_.begin(), receivers_.end());
                receivers_.clear();
            }
        }
        deliver(served, woken);
        for (auto& node : ended) claimAndFire(node, std::optional<T>{});
    }

    std::optional<T> tryReceive() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    /// The next item; none once closed and empty (or the close failure rethrown). Cancellable: a
    /// cancelled receive takes nothing.
    static asio::awaitable<std::optional<T>> receive(std::shared_ptr<BufferCore> self) {
        {
            std::lock_guard lock(self->mutex_);
            if (!self->items_.empty()) {
                std::optional<T> item(std::move(self->items_.front()));
                self->items_.pop_front();
                co_return item;
            }
        }
        auto start = [self](WaiterPtr<std::optional<T>> node) {
            std::optional<T> item;
            {
                std::lock_guard lock(self->mutex_);
                purgeClaimed(self->receivers_);
                if (self->items_.empty() && !self->closed_) {
                    self->receivers_.push_back(std::move(node));
                    return;
                }
                if (!self->items_.empty()) {
                    item.emplace(std::move(self->items_.front()));
                    self->items_.pop_front();
                }
            }
            claimAndFire(node, std::move(item));
        };
        std::optional<T> item = co_await asyncWait<std::optional<T>>(asio::use_awaitable, std::move(start));
        if (!item) {
            std::lock_guard lock(self->mutex_);
            if (self->failure_) std::rethrow_exception(self->failure_);
        }
        co_return item;
    }

    /// `receive` for a buffer that is never closed: always a value.
    static asio::awaitable<T> receiveFromOpen(std::shared_ptr<BufferCore> self) {
        std::optional<T> item = co_await receive(std::move(self));
        co_return std::move(*item);
    }

    [[nodiscard]] bool isReady() const {
        std::lock_guard lock(mutex_);
        return !items_.empty() || closed_;
    }

    void watchReady(WaiterPtr<> node) {
        {
            std::lock_guard lock(mutex_);
            if (items_.empty() && !closed_) {
                purgeClaimed(watchers_);
                watchers_.push_back(std::move(node));
                return;
            }
        }
        claimAndFire(node);
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    [[nodiscard]] bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    // Under the lock: hands items to receivers in line; a receiver that was cancelled is skipped.
    void serve(std::vector<std::pair<WaiterPtr<std::optional<T>>, T>>& served) {
        while (!items_.empty() && !receivers_.empty()) {
            auto node = std::move(receivers_.front());
            receivers_.pop_front();
            if (!node->tryClaim()) continue;
            served.emplace_back(std::move(node), std::move(items_.front()));
            items_.pop_front();
        }
    }

    static void deliver(std::vector<std::pair<WaiterPtr<std::optional<T>>, T>>& served,
                        std::vector<WaiterPtr<>>& woken) {
        for (auto& [node, item] : served) node->fire(std::error_code{}, std::optional<T>(std::move(item)));
        for (auto& node : woken) claimAndFire(node);
    }

    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::deque<WaiterPtr<std::optional<T>>> receivers_;
    std::vector<WaiterPtr<>> watchers_;
    bool closed_ = false;
    std::exception_ptr failure_;
};

}  // namespace twn::core::async::detail
