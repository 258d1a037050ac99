#pragma once
// Blocking work (files, the secret store) runs on a thread pool and the task resumes on its own
// executor afterwards.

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
/// caller waits for it. The pool must outlive the caller's executor's pending work.
template <class F>
[[nodiscard]] auto offload(asio::thread_pool& pool, F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> result;
    auto work = [&result, fn = std::move(fn)]() mutable -> asio::awaitable<void> {
        if constexpr (std::is_void_v<R>) {
            std::invoke(fn);
            result.emplace();
        } else {
            result.emplace(std::invoke(fn));
        }
        co_return;
    };
    co_await asio::co_spawn(pool, std::move(work), asio::use_awaitable);
    if constexpr (std::is_void_v<R>) {
        co_return;
    } else {
        co_return std::move(*result);
    }
}

}  // namespace twn::core::async
