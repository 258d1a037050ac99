#pragma once
// The one loop tests drive coroutines on: an io_context run by the test's own thread under a
// virtual clock. `run` finishes a task whether it waits on virtual time (the clock jumps to the
// next deadline once the loop is idle) or on real sockets and threads (the loop blocks briefly),
// and fails the test instead of hanging.

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/ManualClock.hpp"
#include "core/async/TaskHandle.hpp"

namespace twn::test {

using namespace std::chrono_literals;

class TestLoop {
public:
    /// Real time a `run` may take before the test fails: generous, it only guards against a hang.
    static constexpr std::chrono::seconds HANG_GUARD{30};

    TestLoop() = default;
    TestLoop(const TestLoop&) = delete;
    TestLoop& operator=(const TestLoop&) = delete;

    [[nodiscard]] asio::any_io_executor executor() { return context.get_executor(); }

    /// Starts `work` on the loop; it runs while the test runs the loop (`idle`, `advance`, `run`).
    template <class T>
    [[nodiscard]] core::async::TaskHandle<T> start(asio::awaitable<T> work) {
        return core::async::spawn(executor(), std::move(work));
    }

    /// Runs every ready handler until none is left, without moving virtual time.
    void idle() { clock.runUntilIdle(); }
    /// Moves virtual time forward by `d`, running what falls due on the way.
    void advance(core::async::Duration d) { clock.advance(d); }

    /// Runs the loop until `task` has ended: idle first, then virtual time to the next deadline,
    /// then a short real-time wait for sockets and other threads. Throws when the guard runs out.
    template <class T>
    void finish(const core::async::TaskHandle<T>& task) {
        finishWith(task, true);
    }

    /// Starts `work`, runs the loop until it ends and gives its result (or rethrows its failure).
    template <class T>
    T run(asio::awaitable<T> work) {
        auto task = start(std::move(work));
        finish(task);
        return task.result();
    }

    /// `finish` for a task that waits on real sockets and threads while virtual deadlines (time-outs
    /// on the test clock) must stay where they are: never moves virtual time.
    template <class T>
    void finishInRealTime(const core::async::TaskHandle<T>& task) {
        finishWith(task, false);
    }

    /// `run` without moving virtual time (see `finishInRealTime`).
    template <class T>
    T runInRealTime(asio::awaitable<T> work) {
        auto task = start(std::move(work));
        finishInRealTime(task);
        return task.result();
    }

    asio::io_context context;
    core::async::ManualClock clock{context};

private:
    template <class T>
    void finishWith(const core::async::TaskHandle<T>& task, bool moveVirtualTime) {
        const auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
        for (;;) {
            idle();
            if (task.done()) return;
            if (moveVirtualTime && clock.advanceToNextWait()) continue;
            context.restart();
            context.run_one_for(std::chrono::milliseconds(5));
            if (std::chrono::steady_clock::now() > guard) throw std::runtime_error("the task did not finish");
        }
    }
};

/// True when `task` has ended with a cancellation.
template <class T>
[[nodiscard]] bool endedCancelled(const core::async::TaskHandle<T>& task) {
    return task.done() && core::async::isCancellation(task.failure());
}

/// ASSERT for coroutines (gtest's ASSERT returns, which a coroutine cannot): throws, failing `run`.
inline void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("requirement failed: ") + what);
}

/// Lets the loop run other ready work `rounds` times before going on.
inline asio::awaitable<void> yield(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace twn::test
