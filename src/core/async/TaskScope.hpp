#pragma once
// How asynchronous work lives and ends (the one model every package follows):
// - Every task is a child of a TaskScope, and every scope is joined before it is destroyed: its
//   owner, when it has asynchronous members, ends through an awaitable close()/stop() that cancels
//   and joins the scope. A scope destroyed while children still run (its loop alive) is a forgotten
//   join, cancelled first or not: debug builds stop there.
// - The runtime's own helpers keep the rule within one call: `withTimeout` and the stream operators
//   run their pieces in a scope of their own and close it before they return; `uncancellable`, on
//   which every close rests, waits for its one task on every path. Other threads hand work to the
//   core through CoreLoop::submit, whose future owns it and is waited on.
// - The one exception: objects that keep themselves alive while an I/O operation of theirs is in
//   flight, so that whoever holds them may let go mid-operation: the secure channel's state and the
//   network connection (each operation holds its object) and the network listener (its accept loop,
//   a task of no scope, holds the socket and queue it works on). Each says why where it is defined.
// - So `spawn` (a task of no scope) serves `uncancellable`, that accept loop and tests, and no task
//   is ever started detached: each has a holder that sees it end.
// - Primitives (OneShot, Signal, AsyncMutex, the queues, Observable...) are non-copyable values
//   held by their owner and passed by reference; the tasks that wait on them are the owner's
//   children, so they outlive those waits. The one safety net for a wait left pending when its
//   primitive or its loop goes is the claim flag of every wait node: destroying a primitive ends
//   the waits still filed with it as cancelled, and a torn-down loop drops its waits (WaitService).
//   Waits whose value arrives with their completion (pops, receives) touch nothing afterwards.
// - Cancellation is operation_aborted; cleanup after a cancel runs through `withCleanup`.
//
// A set of child tasks that end together. Fail-together: the first failure of any child cancels
// all the others (and the body of `run`). Supervisor: a child's failure stays with its handle.
// Either way, leaving the scope waits for every child, a cancel reaches every child, and the
// first failure is rethrown; a cancel is never swallowed.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/Uncancellable.hpp"

namespace twn::core::async {

class TaskScope {
public:
    enum class Kind { FailTogether, Supervisor };

    explicit TaskScope(asio::any_io_executor executor, Kind kind = Kind::FailTogether);
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    /// Cancels the children that are still running (a destructor cannot wait for them). Children
    /// still running while the loop is alive mean a forgotten `close`: debug builds report it and
    /// abort.
    ~TaskScope();

    /// Starts `work` as a child at once (inline up to its first wait when called on the
    /// scope's executor). In a scope already cancelled or failed the child starts cancelled.
    template <class T>
    TaskHandle<T> launch(asio::awaitable<T> work) {
        return launchChild(std::move(work), false);
    }

    /// Cancels every child; children launched later start cancelled.
    void cancel();
    /// Waits until no child is left (children launched meanwhile included) and rethrows the first
    /// failure. Cancellable: a cancel cancels the children, waits for them, and is rethrown.
    [[nodiscard]] asio::awaitable<void> join();
    /// Cancels every child at once (when called) and waits for them all, ignoring the caller's
    /// own cancellation. Like any co_await, awaiting it from a task that is already cancelled
    /// throws at once unless inside `withCleanup`'s cleanup; the children are cancelled anyway.
    [[nodiscard]] asio::awaitable<void> cancelAndJoin();
    /// How an owner ends its scope: `cancelAndJoin`.
    [[nodiscard]] asio::awaitable<void> close() { return cancelAndJoin(); }

    [[nodiscard]] std::exception_ptr firstFailure() const;
    [[nodiscard]] bool isCancelled() const;
    [[nodiscard]] std::size_t activeChildren() const;
    [[nodiscard]] const asio::any_io_executor& executor() const { return executor_; }

    /// Runs `body(scope)` with a fresh scope of `kind` and returns its result once every child has
    /// ended. The body runs as a task of the scope, so a failing child can cancel it.
    template <class F>
    static auto run(Kind kind, F body) -> std::invoke_result_t<F&, TaskScope&>;

private:
    struct Shared {
        mutable std::mutex mutex;
        Kind kind;
        bool cancelled = false;
        std::exception_ptr firstFailure;
        std::vector<std::shared_ptr<detail::TaskState>> children;
    };

    template <class T>
    TaskHandle<T> launchChild(asio::awaitable<T> work, bool isBody) {
        std::weak_ptr<Shared> weak = shared_;
        auto onEnd = [weak, isBody](detail::TaskState& child) { childEnded(weak, child, isBody); };
        auto state = std::make_shared<detail::TypedTaskState<T>>(executor_);
        bool startCancelled = false;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->children.push_back(state);
            startCancelled = shared_->cancelled;
        }
        detail::startTaskWith(state, std::move(work), std::move(onEnd));
        if (startCancelled) state->cancel();
        return TaskHandle<T>(std::move(state));
    }

    static void childEnded(const std::weak_ptr<Shared>& weak, detail::TaskState& child, bool isBody);
    static void cancelAll(Shared& shared);
    // Waits until no child is left.
    asio::awaitable<void> awaitChildren();
    // The cleanup of a join: after its failure (a cancel), cancels the children and waits for them.
    asio::awaitable<void> stopChildrenAfter(std::exception_ptr failure);

    asio::any_io_executor executor_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const std::atomic<bool>> loopTornDown_;
};

namespace detail {
/// Called (in debug builds) when a scope is destroyed with `running` children on a live loop; the
/// default reports and aborts. Tests of the check replace it; returns the previous handler.
using ForgottenJoinHandler = void (*)(std::size_t running);
ForgottenJoinHandler setForgottenJoinHandler(ForgottenJoinHandler handler);
}  // namespace detail

template <class F>
auto TaskScope::run(Kind kind, F body) -> std::invoke_result_t<F&, TaskScope&> {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    TaskScope scope(executor, kind);
    auto work = body(scope);
    auto bodyTask = scope.launchChild(std::move(work), true);
    // The body is a child too: joining the scope waits for it.
    co_await scope.join();
    co_return bodyTask.result();
}

}  // namespace twn::core::async
