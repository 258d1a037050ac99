#pragma once
// Blocking work (files, the secret store) runs on a thread pool and the task resumes on its own
// executor afterwards.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace twn::core::async {

/// Runs `fn()` on `pool` and gives its result (or rethrows its failure) back on the caller's
/// executor. A cancel before `fn` starts skips it; once started, `fn` runs to its end and the
/// caller waits for it. The pool must outlive the caller's executor's pending work, and the
/// caller's executor the pool's side of each hand-over, which ends just after the caller resumes:
/// join the pool before the caller's loop is destroyed.
template <class F>
[[nodiscard]] auto offload(asio::thread_pool& pool, F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> result;
    std::exception_ptr failure;
    // The failure is caught here, on the pool, and handed over like a result. Left to escape, it
    // would travel in co_spawn's completion, whose frame on the pool drops its reference to the
    // exception only after the caller has resumed, unordered with the caller's own use of it.
    // Cancellation too: this only carries a failure across; the caller rethrows it.
    auto work = [&result, &failure, fn = std::move(fn)]() mutable -> asio::awaitable<void> {
        try {
            if constexpr (std::is_void_v<R>) {
                std::invoke(fn);
                result.emplace();
            } else {
                result.emplace(std::invoke(fn));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        co_return;
    };
    co_await asio::co_spawn(pool, std::move(work), asio::use_awaitable);
    if (failure) std::rethrow_exception(std::move(failure));
    if constexpr (std::is_void_v<R>) {
        co_return;
    } else {
        co_return std::move(*result);
    }
}

}  // namespace twn::core::async
