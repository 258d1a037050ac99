#include "core/async/StreamPulls.hpp"

#include <exception>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/this_coro.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/Uncancellable.hpp"

namespace twn::core::async::detail {

namespace {

// Runs in `withCleanup`'s cleanup, out of reach of the caller's cancel: `tasks` lives in the
// caller's frame, which waits for this.
asio::awaitable<void> stopAll(std::vector<TaskHandle<void>>* tasks) {
    for (const auto& task : *tasks) task.cancel();
    for (const auto& task : *tasks) co_await task.wait();
}

}  // namespace

asio::awaitable<void> raceAll(std::vector<asio::awaitable<void>> pulls, std::exception_ptr& failure) {
    if (pulls.empty()) co_return;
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
    std::vector<TaskHandle<void>> tasks;
    tasks.reserve(pulls.size());
    for (auto& pull : pulls) tasks.push_back(spawn(executor, std::move(pull)));
    std::vector<Arm> arms;
    arms.reserve(tasks.size());
    for (const auto& task : tasks) arms.push_back(arm(task));
    auto stopRest = [&tasks](const std::exception_ptr&) { return stopAll(&tasks); };
    auto first = selectFirst(std::move(arms));
    co_await withCleanup(std::move(first), std::move(stopRest));
    for (const auto& task : tasks) {
        std::exception_ptr ended = task.failure();
        if (ended && !isCancellation(ended)) {
            failure = std::move(ended);
            co_return;
        }
    }
}

}  // namespace twn::core::async::detail
