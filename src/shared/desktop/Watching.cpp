/*
 * Keeps a started task behind a shared const pointer, so copies of one Watching stop and check the
 * same task, and an empty pointer counts as ended.
 */
#include "shared/desktop/Watching.hpp"

#include "core/async/TaskHandle.hpp"

namespace twn::shared::desktop {

struct Watching::Task {
    core::async::TaskHandle<void> handle;
};

Watching::Watching(core::async::TaskHandle<void> task) : task_(std::make_shared<const Task>(Task{std::move(task)})) {}

void Watching::stop() const {
    if (task_) task_->handle.cancel();
}

bool Watching::ended() const {
    return !task_ || !task_->handle.valid() || task_->handle.done();
}

}  // namespace twn::shared::desktop
