#pragma once
// Interface flows that await the core are written as chained completions: each step's completion
// starts the next. `eachInTurn` is the loop of such a flow: one step per item, each started when
// the previous one has completed, stopping at the first failure.

#include "shared/desktop/CoreDoor.hpp"
#include "shared/desktop/Outcome.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace twn::ui {

/// Runs `step(item, completion)` for each item in order, the next once the previous completed, and
/// then calls `done` with the outcomes in order: all of them, or those up to and including the
/// first failure (the rest are not started). With no items, `done` is called at once.
template <class T, class R>
void eachInTurn(std::vector<T> items, std::function<void(const T&, shared::desktop::Completion<R>)> step,
                std::function<void(std::vector<shared::desktop::Outcome<R>>)> done) {
    struct Flow {
        std::vector<T> items;
        std::function<void(const T&, shared::desktop::Completion<R>)> step;
        std::function<void(std::vector<shared::desktop::Outcome<R>>)> done;
        std::vector<shared::desktop::Outcome<R>> outcomes;

        static void next(std::shared_ptr<Flow> flow) {
            const std::size_t index = flow->outcomes.size();
            const bool failed = index > 0 && !flow->outcomes.back().succeeded();
            if (failed || index == flow->items.size()) {
                flow->done(std::move(flow->outcomes));
                return;
            }
            flow->step(flow->items[index], [flow](shared::desktop::Outcome<R> outcome) {
                flow->outcomes.push_back(std::move(outcome));
                next(flow);
            });
        }
    };
    auto flow = std::make_shared<Flow>(Flow{std::move(items), std::move(step), std::move(done), {}});
    flow->outcomes.reserve(flow->items.size());
    Flow::next(std::move(flow));
}

}  // namespace twn::ui
