#pragma once
// A one-shot event without a value (a cancel request, "all written"): completed once from any
// thread; every wait, before or after, sees it.

#include <asio/awaitable.hpp>

#include "core/async/OneShot.hpp"

namespace twn::core::async {

class Signal {
public:
    /// True only for the call that completed it; later calls change nothing.
    bool complete() const { return shot_.complete(Fired{}); }
    [[nodiscard]] bool isCompleted() const { return shot_.isCompleted(); }
    /// Waits until completed. Cancellable.
    [[nodiscard]] asio::awaitable<void> wait() const { return waitFor(shot_); }
    /// The same wait with any completion token; `cancellable` false ignores cancels.
    template <class Token>
    auto whenReady(Token&& token, bool cancellable = true) const {
        return shot_.whenReady(std::forward<Token>(token), cancellable);
    }

    [[nodiscard]] bool isReady() const { return shot_.isReady(); }
    void watchReady(detail::WaiterPtr<> node) const { shot_.watchReady(std::move(node)); }

private:
    struct Fired {};

    static asio::awaitable<void> waitFor(OneShot<Fired> shot) {
        if (shot.isCompleted()) co_return;  // no suspension when already completed
        co_await shot.whenReady();
    }

    OneShot<Fired> shot_;
};

}  // namespace twn::core::async
