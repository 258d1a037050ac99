#pragma once
// Work that must finish even when the task running it is cancelled, and the one helper for
// cleanup after a cancel. After a cancel every later co_await of the task throws before it
// starts, so cleanup awaited in the ordinary way is silently skipped; `withCleanup` turns that
// off around the cleanup and back on.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/TaskHandle.hpp"

namespace twn::core::async {

/// Runs `work` to its end out of reach of this task's cancellation (it runs as a task of its own
/// on the same executor) and gives its result or failure. Awaiting it from a task that is already
/// cancelled throws at once like any co_await, unless inside `withCleanup`'s cleanup.
template <class T>
[[nodiscard]] asio::awaitable<T> uncancellable(asio::awaitable<T> work) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto task = spawn(executor, std::move(work));
    co_await task.ended().whenReady(asio::use_awaitable, false);
    co_return task.result();
}

/// Runs `work`, then always runs `cleanupFor(failure)` to its end — after success, failure or
/// cancel, `failure` being the work's failure or null — and then passes on the result, else the
/// failure of `work` (a cancel included), else the failure of the cleanup. Cancelling during the
/// cleanup does not stop it; the cancel is kept and seen by the next co_await of the task. This is
/// the one place that awaits after a cancel.
template <class T, class CleanupFor>
requires std::is_invocable_r_v<asio::awaitable<void>, CleanupFor&,
                               const std::exception_ptr&> [[nodiscard]] asio::awaitable<T>
withCleanup(asio::awaitable<T> work, CleanupFor cleanupFor) {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> result;
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            result.emplace();
        } else {
            Stored value = co_await std::move(work);
            result.emplace(std::move(value));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr cleanupFailure;
    try {
        auto cleanup = cleanupFor(static_cast<const std::exception_ptr&>(failure));
        co_await uncancellable(std::move(cleanup));
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    if (failure) std::rethrow_exception(failure);
    if (cleanupFailure) std::rethrow_exception(cleanupFailure);
    if constexpr (std::is_void_v<T>) {
        co_return;
    } else {
        co_return std::move(*result);
    }
}

/// `withCleanup` with a cleanup that runs the same way whatever the work's outcome.
template <class T>
[[nodiscard]] asio::awaitable<T> withCleanup(asio::awaitable<T> work, asio::awaitable<void> cleanup) {
    auto always = [cleanup = std::move(cleanup)](const std::exception_ptr&) mutable { return std::move(cleanup); };
    return withCleanup(std::move(work), std::move(always));
}

/// Waits until cancelled; never completes otherwise.
[[nodiscard]] asio::awaitable<void> forever();

}  // namespace twn::core::async
