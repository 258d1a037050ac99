#pragma once
// Bounding a piece of work by a duration on the injected clock.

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

template <class T>
asio::awaitable<void> stopBoth(TaskHandle<T> task, TaskHandle<void> watchdog) {
    watchdog.cancel();
    task.cancel();
    co_await task.wait();
    co_await watchdog.wait();
}

}  // namespace detail

/// Runs `work` for at most `limit`: none (false) when the time ran out, in which case the work
/// has been cancelled and has ended before this returns. The work's failure passes on; a cancel
/// of the caller cancels the work, waits for it and passes on.
template <class T>
[[nodiscard]] asio::awaitable<TimeoutResult<T>> withTimeout(Clock& clock, Duration limit, asio::awaitable<T> work) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto task = spawn(executor, std::move(work));
    auto timedOut = std::make_shared<bool>(false);
    auto watch = detail::cancelAfter(clock, limit, task, timedOut);
    auto watchdog = spawn(executor, std::move(watch));
    // Whatever ends the wait (the work's end, the watchdog's cancel of it, or a cancel of the
    // caller), both tasks are stopped and have ended before this goes on.
    co_await withCleanup(task.wait(), detail::stopBoth(task, watchdog));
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
