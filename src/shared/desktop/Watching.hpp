#pragma once
// The handle of a task the entry object started for the user interface: a watch of one of the
// engine's streams, or a device search. Stopping it cancels the task; it asks only, from any
// thread, and never waits. The interface sees nothing of the task itself.

#include <memory>

namespace twn::core::async {
template <class T>
class TaskHandle;
}

namespace twn::shared::desktop {

class Watching {
public:
    /// A handle of no task: stopping it does nothing.
    Watching() = default;
    explicit Watching(core::async::TaskHandle<void> task);

    /// Cancels the task; a second call, or one after the task ended, does nothing.
    void stop() const;
    /// True once the task has ended, whatever the outcome; a handle of no task has ended.
    [[nodiscard]] bool ended() const;

private:
    struct Task;
    std::shared_ptr<const Task> task_;
};

}  // namespace twn::shared::desktop
