#pragma once
// The inside of the value queues: items under one lock, receivers waiting in line, and watchers
// (selects) woken whenever an item arrives or the buffer closes.

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/WaitNode.hpp"

namespace twn::core::async::detail {

template <class T>
class BufferCore {
public:
    BufferCore() = default;
    BufferCore(const BufferCore&) = delete;
    BufferCore& operator=(const BufferCore&) = delete;
    /// Receives still waiting end as cancelled.
    ~BufferCore() {
        abortWaits(receivers_);
        abortWaits(watchers_);
    }

    /// Runs `change(items)` under the lock (unless closed), then serves receivers in line and
    /// wakes watchers. Gives what `change` returned, or none when closed.
    template <class F>
    auto modify(F change) -> std::optional<decltype(change(std::declval<std::deque<T>&>()))> {
        using R = decltype(change(std::declval<std::deque<T>&>()));
        std::optional<R> result;
        std::vector<std::pair<Receiver, T>> served;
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
        std::vector<std::pair<Receiver, T>> served;
        std::vector<WaiterPtr<>> woken;
        std::vector<Receiver> ended;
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
        for (auto& node : ended) claimAndFire(node, std::optional<T>{}, failure_);
    }

    std::optional<T> tryReceive() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return takeFront();
    }

    /// The next item; none once closed and empty (or the close failure rethrown). Cancellable: a
    /// cancelled receive takes nothing. The item (or the failure) arrives with the completion.
    asio::awaitable<std::optional<T>> receive() {
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty()) co_return takeFront();
        }
        auto start = [this](Receiver node) { file(std::move(node)); };
        auto [item, failure] =
            co_await asyncWait<std::optional<T>, std::exception_ptr>(asio::use_awaitable, std::move(start));
        if (failure) std::rethrow_exception(failure);
        co_return std::move(item);
    }

    /// `receive` for a buffer that is never closed: always a value.
    asio::awaitable<T> receiveFromOpen() {
        std::optional<T> item = co_await receive();
        co_return std::move(*item);
    }

    [[nodiscard]] bool isReady() const {
        std::lock_guard lock(mutex_);
        return !items_.empty() || closed_;
    }

    void watchReady(WaiterPtr<> node) const {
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
    using Receiver = WaiterPtr<std::optional<T>, std::exception_ptr>;

    // Under the lock.
    std::optional<T> takeFront() {
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    void file(Receiver node) {
        std::optional<T> item;
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty() && !closed_) {
                purgeClaimed(receivers_);
                receivers_.push_back(std::move(node));
                return;
            }
            // Claimed before the item is taken, so that an item never leaves for a cancelled receive.
            if (!node->tryClaim()) return;
            if (!items_.empty()) {
                item = takeFront();
            } else {
                failure = failure_;
            }
        }
        node->fire(std::error_code{}, std::move(item), std::move(failure));
    }

    // Under the lock: hands items to receivers in line; a receiver that was cancelled is skipped.
    void serve(std::vector<std::pair<Receiver, T>>& served) {
        while (!items_.empty() && !receivers_.empty()) {
            auto node = std::move(receivers_.front());
            receivers_.pop_front();
            if (!node->tryClaim()) continue;
            served.emplace_back(std::move(node), std::move(items_.front()));
            items_.pop_front();
        }
    }

    static void deliver(std::vector<std::pair<Receiver, T>>& served, std::vector<WaiterPtr<>>& woken) {
        for (auto& [node, item] : served) node->fire(std::error_code{}, std::optional<T>(std::move(item)), nullptr);
        for (auto& node : woken) claimAndFire(node);
    }

    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::deque<Receiver> receivers_;
    mutable std::vector<WaiterPtr<>> watchers_;
    bool closed_ = false;
    std::exception_ptr failure_;
};

}  // namespace twn::core::async::detail
