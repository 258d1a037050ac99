/*
 * Races several pulls: each runs as a task of a supervisor scope, the wait ends when the first
 * pull ends, and the scope is then closed on the rest; a pull's failure is handed back through
 * `failure` rather than thrown.
 */
#include "core/async/StreamPulls.hpp"

#include <exception>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/this_coro.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"

namespace twn::core::async::detail {

asio::awaitable<void> raceAll(std::vector<asio::awaitable<void>> pulls, std::exception_ptr& failure) {
    if (pulls.empty()) co_return;
    // A single pull needs no scope or select: it is awaited directly, a cancellation is rethrown,
    // and any other failure is stored.
    if (pulls.size() == 1) {
        try {
            co_await std::move(pulls.front());
        } catch (...) {
            rethrowIfCancellation();
            failure = std::current_exception();
        }
        co_return;
    }
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // A pull's failure stays with its handle, read below once every pull has ended.
    TaskScope scope(executor, TaskScope::Kind::Supervisor);
    std::vector<TaskHandle<void>> tasks;
    tasks.reserve(pulls.size());
    for (auto& pull : pulls) tasks.push_back(scope.launch(std::move(pull)));
    std::vector<Arm> arms;
    arms.reserve(tasks.size());
    // An arm over a task is ready once that task has ended, so selectFirst returns with the first
    // pull to finish.
    for (const auto& task : tasks) arms.push_back(arm(task));
    auto stopRest = [&scope](const std::exception_ptr&) { return scope.close(); };
    auto first = selectFirst(std::move(arms));
    // stopRest is given to withCleanup with the select, and closes the scope on the pulls still
    // running.
    co_await withCleanup(std::move(first), std::move(stopRest));
    // Tasks are checked in list order, so the earliest pull's failure wins; cancellations are not
    // reported as failures.
    for (const auto& task : tasks) {
        std::exception_ptr ended = task.failure();
        if (ended && !isCancellation(ended)) {
            failure = std::move(ended);
            co_return;
        }
    }
}

}  // namespace twn::core::async::detail
