#pragma once
// Several pieces of work run at once, their results in the order given: for work that waits on
// other threads (file status, opening files), so the threads share it instead of one piece a trip.

#include "core/async/TaskScope.hpp"

#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::core::async {

namespace detail {

template <class T>
asio::awaitable<std::vector<T>> joinInOrder(TaskScope& scope, std::vector<asio::awaitable<T>> works) {
    std::vector<TaskHandle<T>> tasks;
    tasks.reserve(works.size());
    for (auto& work : works) tasks.push_back(scope.launch(std::move(work)));
    std::vector<T> results;
    results.reserve(tasks.size());
    for (const auto& task : tasks) results.push_back(co_await task.join());
    co_return results;
}

}  // namespace detail

/// Starts every piece of `works` at once and gives their results in order; the first failure
/// cancels the others and is rethrown once all have ended.
template <class T>
[[nodiscard]] asio::awaitable<std::vector<T>> allOf(std::vector<asio::awaitable<T>> works) {
    auto body = [works = std::move(works)](TaskScope& scope) mutable {
        return detail::joinInOrder(scope, std::move(works));
    };
    co_return co_await TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
}

}  // namespace twn::core::async
