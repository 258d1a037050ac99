#pragma once
// A slot that keeps only the newest value not yet taken: a producer never waits and a slow
// consumer sees the latest value, not every one (wishes, settings). Any thread may set.

#include <optional>
#include <utility>

#include "core/async/BufferCore.hpp"

namespace twn::core::async {

template <class T>
class Latest {
public:
    Latest() = default;
    Latest(const Latest&) = delete;
    Latest& operator=(const Latest&) = delete;

    /// Replaces the value not yet taken, if any.
    void set(T value) {
        core_.modify([&](std::deque<T>& items) {
            items.clear();
            items.push_back(std::move(value));
            return true;
        });
    }
    /// Waits for a value and takes it. Cancellable: a cancelled receive takes nothing.
    [[nodiscard]] asio::awaitable<T> receive() { return core_.receiveFromOpen(); }
    [[nodiscard]] std::optional<T> tryReceive() { return core_.tryReceive(); }

private:
    friend struct detail::ArmAccess;
    [[nodiscard]] bool isReady() const { return core_.isReady(); }
    void watchReady(detail::WaiterPtr<> node) const { core_.watchReady(std::move(node)); }

    detail::BufferCore<T> core_;
};

}  // namespace twn::core::async
