#pragma once
// A first-in first-out queue that never blocks the producer and never drops or merges items:
// for notices that must each arrive (ended transfers). Any thread may push.

#include <memory>
#include <optional>
#include <utility>

#include "core/async/BufferCore.hpp"

namespace twn::core::async {

template <class T>
class UnboundedQueue {
public:
    UnboundedQueue() : core_(std::make_shared<detail::BufferCore<T>>()) {}

    void push(T item) const {
        core_->modify([&](std::deque<T>& items) {
            items.push_back(std::move(item));
            return true;
        });
    }
    /// Waits for the next item and takes it. Cancellable: a cancelled receive takes nothing.
    [[nodiscard]] asio::awaitable<T> receive() const { return detail::BufferCore<T>::receiveFromOpen(core_); }
    [[nodiscard]] std::optional<T> tryReceive() const { return core_->tryReceive(); }
    [[nodiscard]] std::size_t size() const { return core_->size(); }

    [[nodiscard]] bool isReady() const { return core_->isReady(); }
    void watchReady(detail::WaiterPtr<> node) const { core_->watchReady(std::move(node)); }

private:
    std::shared_ptr<detail::BufferCore<T>> core_;
};

}  // namespace twn::core::async
