#pragma once
// A one-shot event without a value (a cancel request, "all written"): completed once from any
// thread; every wait, before or after, sees it.

#include <asio/awaitable.hpp>

#include "core/async/OneShot.hpp"

namespace twn::core::async {

class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    /// True only for the call that completed it; later calls change nothing.
    bool complete() { return shot_.complete(Fired{}); }
    [[nodiscard]] bool isCompleted() const { return shot_.isCompleted(); }
    /// Waits until completed. Cancellable.
    [[nodiscard]] asio::awaitable<void> wait() const {
        if (shot_.isCompleted()) co_return;  // no suspension when already completed
        co_await shot_.whenReady();
    }
    /// The same wait with any completion token; `cancellable` false ignores cancels.
    template <class Token>
    auto whenReady(Token&& token, bool cancellable = true) const {
        return shot_.whenReady(std::forward<Token>(token), cancellable);
    }

private:
    friend struct detail::ArmAccess;
    struct Fired {};

    [[nodiscard]] bool isReady() const { return shot_.isCompleted(); }
    void watchReady(detail::WaiterPtr<> node) const { detail::ArmAccess::watch(shot_, std::move(node)); }

    OneShot<Fired> shot_;
};

}  // namespace twn::core::async
