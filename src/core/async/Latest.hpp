#pragma once
// A slot that keeps only the newest value not yet taken: a producer never waits and a slow
// consumer sees the latest value, not every one (wishes, settings). Any thread may set.

#include <memory>
#include <optional>
#include <utility>

#include "core/async/BufferCore.hpp"

namespace twn::core::async {

template <class T>
class Latest {
public:
    Latest() : core_(std::make_shared<detail::BufferCore<T>>()) {}

    /// Replaces the value not yet taken, if any.
    void set(T value) const {
        core_->modify([&](std::deque<T>& items) {
            items.clear();
            items.push_back(std::move(value));
            return true;
        });
    }
    /// Waits for a value and takes it. Cancellable: a cancelled receive takes nothing.
    [[nodiscard]] asio::awaitable<T> receive() const { return detail::BufferCore<T>::receiveFromOpen(core_); }
    [[nodiscard]] std::optional<T> tryReceive() const { return core_->tryReceive(); }

    [[nodiscard]] bool isReady() const { return core_->isReady(); }
    void watchReady(detail::WaiterPtr<> node) const { core_->watchReady(std::move(node)); }

private:
    std::shared_ptr<detail::BufferCore<T>> core_;
};

}  // namespace twn::core::async
