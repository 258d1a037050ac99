/*
 * Implements TaskScope's bookkeeping. One mutex-guarded Shared record, held by the scope and
 * weakly by each child's end hook, keeps the live children, the cancelled flag and the first
 * failure. A child leaves the list through childEnded when its task finishes, and a failure that
 * counts marks the scope cancelled and cancels the rest. Joining waits on the front child's end
 * until the list is empty; the destructor only cancels and, in debug builds, reports children
 * still running.
 */
#include "core/async/TaskScope.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/async/WaitService.hpp"

namespace twn::core::async {

namespace {

// The default handler: prints the count to stderr and aborts.
void abortOnForgottenJoin(std::size_t running) {
    std::fprintf(stderr, "TaskScope destroyed with %zu running children: close() it first\n", running);
    std::abort();
}

// Atomic, so a test can swap the handler while a destructor loads it.
std::atomic<detail::ForgottenJoinHandler> forgottenJoinHandler{&abortOnForgottenJoin};

}  // namespace

detail::ForgottenJoinHandler detail::setForgottenJoinHandler(ForgottenJoinHandler handler) {
    return forgottenJoinHandler.exchange(handler);
}

TaskScope::TaskScope(asio::any_io_executor executor, Kind kind)
    : executor_(std::move(executor)),
      shared_(std::make_shared<Shared>()),
      loopTornDown_(detail::waitServiceOf(executor_).tornDown()) {
    shared_->kind = kind;
}

TaskScope::~TaskScope() {
    // Children destroyed with a torn-down loop never end: there is nothing to cancel (nor any loop
    // to post the cancel to), and it is no forgotten join.
    if (loopTornDown_->load()) return;
    // Counted before the cancel, which only posts: children stay listed until their own end hooks
    // remove them.
    [[maybe_unused]] const std::size_t running = activeChildren();
    cancel();
#ifndef NDEBUG
    // A cancel only asks: children still running may yet touch what their owner is about to free.
    if (running != 0) forgottenJoinHandler.load()(running);
#endif
}

void TaskScope::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
    }
    cancelAll(*shared_);
}

void TaskScope::cancelAll(Shared& shared) {
    std::vector<std::shared_ptr<detail::TaskState>> children;
    {
        std::lock_guard lock(shared.mutex);
        // The list is copied under the lock and cancelled outside it, since each child's cancel
        // takes that child's own mutex; children launched after the copy see `cancelled` and start
        // cancelled.
        children = shared.children;
    }
    for (auto& child : children) child->cancel();
}

void TaskScope::childEnded(const std::weak_ptr<Shared>& weak, detail::TaskState& child, bool isBody) {
    // The scope's record may already be gone; then there is nothing to update.
    auto shared = weak.lock();
    if (!shared) return;
    const std::exception_ptr failure = child.failure();
    bool cancelOthers = false;
    {
        std::lock_guard lock(shared->mutex);
        std::erase_if(shared->children, [&](const auto& c) { return c.get() == &child; });
        // A cancellation never counts. In a Supervisor scope only the body's failure counts: a
        // failing non-body child just leaves the list, and its failure stays with its handle.
        const bool counts = failure && !isCancellation(failure) && (isBody || shared->kind == Kind::FailTogether);
        if (counts) {
            if (!shared->firstFailure) shared->firstFailure = failure;
            shared->cancelled = true;
            cancelOthers = true;
        }
    }
    if (cancelOthers) cancelAll(*shared);
}

asio::awaitable<void> TaskScope::awaitChildren() {
    for (;;) {
        std::shared_ptr<detail::TaskState> next;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->children.empty()) break;
            // The end hook erases the child before its ended signal completes, so the next round
            // sees the next child; children appended meanwhile are waited for too.
            next = shared_->children.front();
        }
        co_await next->ended().whenReady(asio::use_awaitable);
    }
}

asio::awaitable<void> TaskScope::stopChildrenAfter(std::exception_ptr failure) {
    if (!failure) co_return;
    cancel();
    co_await awaitChildren();
}

asio::awaitable<void> TaskScope::join() {
    std::exception_ptr outer;
    try {
        auto stopOnFailure = [this](const std::exception_ptr& failure) { return stopChildrenAfter(failure); };
        // If this wait fails (a cancel), stopChildrenAfter cancels the children and waits for them
        // before the failure moves on.
        co_await withCleanup(awaitChildren(), std::move(stopOnFailure));
    } catch (...) {
        outer = std::current_exception();
    }
    // A child's failure explains the end better than the cancel it caused.
    if (auto failure = firstFailure()) std::rethrow_exception(failure);
    if (outer) std::rethrow_exception(outer);
}

asio::awaitable<void> TaskScope::cancelAndJoin() {
    cancel();
    // The cancel happens when this is called, not when the result is awaited.
    return uncancellable(awaitChildren());
}

std::exception_ptr TaskScope::firstFailure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->firstFailure;
}

bool TaskScope::isCancelled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cancelled;
}

std::size_t TaskScope::activeChildren() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->children.size();
}

}  // namespace twn::core::async
