#pragma once
// Acting once on each element that joins a list: for the sessions and sends that appear in the
// transfer lists, each of which needs one watcher.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Stream.hpp"

namespace twn::core::async {

/// For every list of `lists`, calls `action(element)` for each element, in order, that was not in
/// the list before it (by equality); elements of the first list are all new. An element that leaves
/// and comes back is new again. The action must not wait (it starts a task if it has work to do).
/// Returns once `lists` has ended.
template <class T, class Action>
[[nodiscard]] asio::awaitable<void> eachNew(Stream<std::vector<T>> lists, Action action) {
    std::vector<T> previous;
    for (;;) {
        std::optional<std::vector<T>> list = co_await lists.next();
        if (!list) co_return;
        for (const T& element : *list) {
            if (std::find(previous.begin(), previous.end(), element) == previous.end()) action(element);
        }
        previous = std::move(*list);
    }
}

}  // namespace twn::core::async
