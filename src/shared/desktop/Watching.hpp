#pragma once
// The handle of a task the entry object started for the user interface: a watch of one of the
// engine's streams, or a device search. Stopping it cancels the task; it asks only, from any
// thread, and never waits.

#include "core/async/TaskHandle.hpp"

#include <utility>

namespace twn::shared::desktop {

class Watching {
public:
    /// A handle of no task: stopping it does nothing.
    Watching() = default;
    explicit Watching(core::async::TaskHandle<void> task) : task_(std::move(task)) {}

    /// Cancels the task; a second call, or one after the task ended, does nothing.
    void stop() const { task_.cancel(); }
    /// True once the task has ended, whatever the outcome; a handle of no task has ended.
    [[nodiscard]] bool ended() const { return !task_.valid() || task_.done(); }

private:
    core::async::TaskHandle<void> task_;
};

}  // namespace twn::shared::desktop
