#pragma once
// Running a test's coroutine on a single-threaded io_context, and the few waits the connection tests
// share. A test that would hang fails after a generous real-time guard instead of blocking ctest.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace twn::core::net::testing {

/// Runs `body` (a callable returning asio::awaitable<void>) on `context` until it has finished, then
/// rethrows its failure. Other work on the context (accept loops) may stay pending.
template <class Body>
void drive(asio::io_context& context, Body body) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(body), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    context.restart();
    while (!done && std::chrono::steady_clock::now() < guard) context.run_one_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(done) << "the test coroutine did not finish";
    if (failure) std::rethrow_exception(failure);
}

/// ASSERT for coroutines (gtest's ASSERT returns, which a coroutine cannot): throws, failing `drive`.
inline void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("requirement failed: ") + what);
}

/// Lets the context run other ready work `rounds` times before continuing.
inline asio::awaitable<void> yield(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

/// A coroutine started beside the test's own, which the test can cancel and whose outcome it awaits.
template <class T = std::monostate>
class Spawned {
public:
    template <class Awaitable>
    Spawned(asio::any_io_executor executor, Awaitable awaitable) : state_(std::make_shared<State>()) {
        auto state = state_;
        asio::co_spawn(
            executor, std::move(awaitable),
            asio::bind_cancellation_slot(state_->signal.slot(), [state](std::exception_ptr e, auto... value) {
                state->failure = e;
                if constexpr (sizeof...(value) > 0) {
                    if (!e) state->value.emplace(std::move(value)...);
                } else {
                    if (!e) state->value.emplace();
                }
                state->done = true;
            }));
    }

    void cancel() { state_->signal.emit(asio::cancellation_type::terminal); }
    [[nodiscard]] bool done() const { return state_->done; }
    [[nodiscard]] const std::exception_ptr& failure() const { return state_->failure; }
    [[nodiscard]] std::optional<T>& value() { return state_->value; }

    /// Waits (by yielding) until the coroutine has finished.
    asio::awaitable<void> join() {
        while (!state_->done) co_await yield(1);
    }

private:
    struct State {
        asio::cancellation_signal signal;
        bool done = false;
        std::exception_ptr failure;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_;
};

}  // namespace twn::core::net::testing
