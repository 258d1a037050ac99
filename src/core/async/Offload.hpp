#pragma once
// Blocking work (files, the secret store) runs on a thread pool and the task resumes on its own
// executor afterwards.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace twn::core::async {

namespace detail {

/// Runs `run()` on `pool` unless the waiting task was cancelled before it began, then completes the
/// wait back on the task's executor. The task's cancel is emitted on that executor and only sets a
/// flag that the pool reads; the slot is let go on the same executor, never from the pool, so
/// nothing of the task's cancellation state is touched by two threads.
template <class Run>
struct OffloadStart {
    asio::thread_pool& pool;
    Run run;

    template <class Handler>
    void operator()(Handler handler) {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([cancelled](asio::cancellation_type) { cancelled->store(true); });
        }
        // Held until the task resumes, so a loop that runs only while it has work waits for this.
        auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto onPool = [cancelled, slot, home, run = std::move(run), handler = std::move(handler)]() mutable {
            const bool skipped = cancelled->load();
            if (!skipped) run();
            auto resume = [slot, skipped, handler = std::move(handler)]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move(handler)(skipped ? asio::error::operation_aborted : std::error_code());
            };
            asio::post(home, std::move(resume));
        };
        asio::post(pool, std::move(onPool));
    }
};

}  // namespace detail

/// Runs `fn()` on `pool` and gives its result (or rethrows its failure) back on the caller's
/// executor. A cancel before `fn` starts skips it; once started, `fn` runs to its end and the
/// caller waits for it. The pool must outlive the caller's executor's pending work, and the
/// caller's executor the pool's side of each hand-over, which ends just after it posts the
/// caller's resumption: join the pool before the caller's loop is destroyed.
template <class F>
[[nodiscard]] auto offload(asio::thread_pool& pool, F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> result;
    std::exception_ptr failure;
    // The failure is caught on the pool and handed over like a result, read only once the caller
    // has resumed (the hand-over orders the two).
    auto run = [&result, &failure, fn = std::move(fn)]() mutable {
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
    };
    // Named first: g++ 12 destroys a braced temporary in a co_await expression twice.
    detail::OffloadStart<decltype(run)> start{pool, std::move(run)};
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(std::move(start),
                                                                                         asio::use_awaitable);
    if (failure) std::rethrow_exception(std::move(failure));
    if constexpr (std::is_void_v<R>) {
        co_return;
    } else {
        co_return std::move(*result);
    }
}

}  // namespace twn::core::async
