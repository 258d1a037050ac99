#pragma once
// A first-in first-out queue of at most `capacity` items between producers that must never wait
// (an accept loop, a platform callback) and the tasks that take them. Every item that does not
// leave through `pop`/`tryPop` goes to the disposer exactly once: an item refused because the
// queue is full or closed, and every item still queued when it is closed or destroyed. So a queue
// of connections or files never loses one without closing it.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/WaitNode.hpp"

namespace twn::core::async {

template <class T>
class BoundedQueue {
public:
    using Disposer = std::function<void(T&&)>;

    /// A capacity of 0 queues nothing: a push succeeds only when a pop is waiting for it.
    BoundedQueue(std::size_t capacity, Disposer disposer) : capacity_(capacity), disposer_(std::move(disposer)) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;
    /// Closes the queue: the items left go to the disposer, waiting pops end with none.
    ~BoundedQueue() { close(); }

    /// Hands `item` to the longest-waiting pop, or queues it when there is room. False when the
    /// queue is full or closed; the refused item has then gone to the disposer. Any thread.
    bool tryPush(T item) {
        detail::WaiterPtr<std::optional<T>> taker;
        std::vector<detail::WaiterPtr<>> woken;
        bool accepted = false;
        {
            std::lock_guard lock(mutex_);
            if (!closed_) {
                taker = claimPopper();
                if (!taker && items_.size() < capacity_) {
                    items_.push_back(std::move(item));
                    woken.swap(watchers_);
                    accepted = true;
                }
            }
        }
        if (taker) {
            taker->fire(std::error_code{}, std::optional<T>(std::move(item)));
            return true;
        }
        for (auto& node : woken) detail::claimAndFire(node);
        if (!accepted && disposer_) disposer_(std::move(item));
        return accepted;
    }

    /// Waits for the next item and takes it; none once the queue is closed (items left at the
    /// close are disposed of, not handed out). Cancellable: a cancelled pop takes nothing. The
    /// queue may be destroyed while a pop waits: the pop then ends with none and touches nothing.
    /// (An item already handed to a pop whose loop is torn down before it resumes is destroyed
    /// with that pop, not disposed of.)
    [[nodiscard]] asio::awaitable<std::optional<T>> pop() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) co_return std::nullopt;
            if (!items_.empty()) co_return takeFront();
        }
        auto start = [this](detail::WaiterPtr<std::optional<T>> node) { file(std::move(node)); };
        // From here on the queue may be gone: only the completion's value is used.
        co_return co_await detail::asyncWait<std::optional<T>>(asio::use_awaitable, std::move(start));
    }

    /// The next item if one is queued; never waits.
    [[nodiscard]] std::optional<T> tryPop() {
        std::lock_guard lock(mutex_);
        if (closed_ || items_.empty()) return std::nullopt;
        return takeFront();
    }

    /// Ends the queue from any thread: the items left go to the disposer (on this thread), waiting
    /// and later pops get none, later pushes are refused. Later closes change nothing.
    void close() {
        std::deque<T> left;
        std::deque<detail::WaiterPtr<std::optional<T>>> poppers;
        std::vector<detail::WaiterPtr<>> woken;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            left.swap(items_);
            poppers.swap(poppers_);
            woken.swap(watchers_);
        }
        for (auto& node : poppers) detail::claimAndFire(node, std::optional<T>{});
        for (auto& node : woken) detail::claimAndFire(node);
        if (disposer_) {
            for (auto& item : left) disposer_(std::move(item));
        }
    }

    [[nodiscard]] bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }

    /// Ready when a pop would not wait (an item is queued, or the queue is closed): for selectFirst.
    [[nodiscard]] bool isReady() const {
        std::lock_guard lock(mutex_);
        return closed_ || !items_.empty();
    }
    void watchReady(detail::WaiterPtr<> node) {
        {
            std::lock_guard lock(mutex_);
            if (!closed_ && items_.empty()) {
                detail::purgeClaimed(watchers_);
                watchers_.push_back(std::move(node));
                return;
            }
        }
        detail::claimAndFire(node);
    }

private:
    // Under the lock.
    std::optional<T> takeFront() {
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    // Under the lock: the first waiting pop that no cancel has claimed, now owned by the caller.
    detail::WaiterPtr<std::optional<T>> claimPopper() {
        while (!poppers_.empty()) {
            auto node = std::move(poppers_.front());
            poppers_.pop_front();
            if (node->tryClaim()) return node;
        }
        return nullptr;
    }

    void file(detail::WaiterPtr<std::optional<T>> node) {
        std::optional<T> item;
        {
            std::lock_guard lock(mutex_);
            if (!closed_ && items_.empty()) {
                detail::purgeClaimed(poppers_);
                poppers_.push_back(std::move(node));
                return;
            }
            // Claimed before the item is taken, so that an item never leaves for a cancelled pop.
            if (!node->tryClaim()) return;
            if (!closed_) item = takeFront();
        }
        node->fire(std::error_code{}, std::move(item));
    }

    const std::size_t capacity_;
    const Disposer disposer_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::deque<detail::WaiterPtr<std::optional<T>>> poppers_;
    std::vector<detail::WaiterPtr<>> watchers_;
    bool closed_ = false;
};

}  // namespace twn::core::async
