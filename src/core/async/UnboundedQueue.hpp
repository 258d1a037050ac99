#pragma once
// A first-in first-out queue that never blocks the producer and never drops or merges items:
// for notices that must each arrive (ended transfers). Any thread may push.

#include <optional>
#include <utility>

#include "core/async/BufferCore.hpp"

namespace twn::core::async {

template <class T>
class UnboundedQueue {
public:
    UnboundedQueue() = default;
    UnboundedQueue(const UnboundedQueue&) = delete;
    UnboundedQueue& operator=(const UnboundedQueue&) = delete;

    void push(T item) {
        core_.modify([&](std::deque<T>& items) {
            items.push_back(std::move(item));
            return true;
        });
    }
    /// Waits for the next item and takes it. Cancellable: a cancelled receive takes nothing.
    [[nodiscard]] asio::awaitable<T> receive() { return core_.receiveFromOpen(); }
    [[nodiscard]] std::optional<T> tryReceive() { return core_.tryReceive(); }
    [[nodiscard]] std::size_t size() const { return core_.size(); }

private:
    friend struct detail::ArmAccess;
    [[nodiscard]] bool isReady() const { return core_.isReady(); }
    void watchReady(detail::WaiterPtr<> node) const { core_.watchReady(std::move(node)); }

    detail::BufferCore<T> core_;
};

}  // namespace twn::core::async
