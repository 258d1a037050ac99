#pragma once
// Bounding a piece of work by a duration on the injected clock.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/Clock.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"

namespace twn::core::async {

/// The result of `withTimeout`: the value or none; for work without a value, whether it finished.
template <class T>
using TimeoutResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {

template <class T>
asio::awaitable<void> cancelAfter(Clock& clock, Duration limit, TaskHandle<T> task, std::shared_ptr<bool> timedOut) {
    co_await clock.sleepFor(limit);
    *timedOut = true;
    task.cancel();
}

}  // namespace detail

/// Runs `work` for at most `limit`: none (false) when the time ran out, in which case the work
/// has been cancelled and has ended before this returns. The work's failure passes on; a cancel
/// of the caller cancels the work, waits for it and passes on.
template <class T>
[[nodiscard]] asio::awaitable<TimeoutResult<T>> withTimeout(Clock& clock, Duration limit, asio::awaitable<T> work) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The work's failure stays with its handle: it is this call's to pass on, not the watchdog's.
    TaskScope scope(executor, TaskScope::Kind::Supervisor);
    auto task = scope.launch(std::move(work));
    auto timedOut = std::make_shared<bool>(false);
    (void)scope.launch(detail::cancelAfter(clock, limit, task, timedOut));
    // Whatever ends the wait (the work's end, the watchdog's cancel of it, or a cancel of the
    // caller), both tasks are stopped and have ended before this goes on.
    auto stopBoth = [&scope](const std::exception_ptr&) { return scope.close(); };
    co_await withCleanup(task.wait(), std::move(stopBoth));
    if (auto failure = task.failure()) {
        if (*timedOut && isCancellation(failure)) co_return TimeoutResult<T>{};
        std::rethrow_exception(failure);
    }
    if constexpr (std::is_void_v<T>) {
        co_return true;
    } else {
        co_return TimeoutResult<T>(task.result());
    }
}

}  // namespace twn::core::async
