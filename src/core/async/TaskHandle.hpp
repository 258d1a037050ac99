#pragma once
// A running task on an executor, seen from outside: cancel it from any thread, wait for its end,
// read its result. `spawn` starts one; a `TaskScope` starts children that it owns.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/Signal.hpp"

namespace twn::core::async {

namespace detail {

/// What every task shares with its handles, whatever its result type.
class TaskState : public std::enable_shared_from_this<TaskState> {
public:
    explicit TaskState(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    virtual ~TaskState() = default;

    /// Terminal cancellation, delivered on the task's executor; nothing once the task has ended.
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            if (ended_ || cancelRequested_) return;
            cancelRequested_ = true;
        }
        postCancel();
    }

    /// Called on the executor once the task's cancellation slot is bound. A cancel asked for
    /// earlier (from another thread, while the task was still being set up) found nothing to
    /// reach and is delivered now.
    void started() {
        {
            std::lock_guard lock(mutex_);
            started_ = true;
            if (!cancelRequested_) return;
        }
        postCancel();
    }

    [[nodiscard]] bool hasEnded() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    [[nodiscard]] bool cancelRequested() const {
        std::lock_guard lock(mutex_);
        return cancelRequested_;
    }
    [[nodiscard]] std::exception_ptr failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    [[nodiscard]] const Signal& ended() const { return endedSignal_; }
    [[nodiscard]] const asio::any_io_executor& executor() const { return executor_; }

    /// Called once by the spawner before the task starts: runs on the executor when it ends.
    void onEnd(std::function<void(TaskState&)> hook) { onEnd_ = std::move(hook); }

    asio::cancellation_slot slot() { return signal_.slot(); }

    void finish(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex_);
            if (failure && !failure_) failure_ = std::move(failure);
            ended_ = true;
        }
        if (auto hook = std::exchange(onEnd_, nullptr)) hook(*this);
        endedSignal_.complete();
    }

protected:
    mutable std::mutex mutex_;

private:
    void postCancel() {
        asio::post(executor_, [self = shared_from_this()] {
            {
                std::lock_guard lock(self->mutex_);
                if (self->ended_ || !self->started_ || self->cancelDelivered_) return;
                self->cancelDelivered_ = true;
            }
            self->signal_.emit(asio::cancellation_type::terminal);
        });
    }

    asio::any_io_executor executor_;
    asio::cancellation_signal signal_;
    Signal endedSignal_;
    std::function<void(TaskState&)> onEnd_;
    std::exception_ptr failure_;
    bool ended_ = false;
    bool cancelRequested_ = false;
    bool started_ = false;
    bool cancelDelivered_ = false;
};

template <class T>
class TypedTaskState final : public TaskState {
public:
    using TaskState::TaskState;
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    void setValue(Stored value) {
        std::lock_guard lock(mutex_);
        value_.emplace(std::move(value));
    }
    /// The value, copied when it can be and moved out otherwise.
    Stored takeValue() {
        std::lock_guard lock(mutex_);
        if constexpr (std::is_copy_constructible_v<Stored>) {
            return *value_;
        } else {
            return std::move(*value_);
        }
    }

private:
    std::optional<Stored> value_;
};

template <class T>
void startTaskWith(const std::shared_ptr<TypedTaskState<T>>& state, asio::awaitable<T> work,
                   std::function<void(TaskState&)> onEnd) {
    if (onEnd) state->onEnd(std::move(onEnd));
    auto body = [state, work = std::move(work)]() mutable -> asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            state->setValue(std::monostate{});
        } else {
            T value = co_await std::move(work);
            state->setValue(std::move(value));
        }
    };
    auto done = [state](std::exception_ptr failure) { state->finish(std::move(failure)); };
    // The slot is bound on the task's executor, where cancels are delivered: binding it on another
    // thread would race a cancel arriving meanwhile (and a cancel that reaches the task before its
    // first step makes co_spawn throw out of its start).
    auto begin = [state, body = std::move(body), done = std::move(done)]() mutable {
        asio::co_spawn(state->executor(), std::move(body),
                       asio::bind_cancellation_slot(state->slot(), std::move(done)));
        state->started();
    };
    // On the loop's own thread this is a plain call; the type-erased dispatch costs a wrapping.
    const auto* loop = state->executor().template target<asio::io_context::executor_type>();
    if (loop && loop->running_in_this_thread()) {
        begin();
    } else {
        asio::dispatch(state->executor(), std::move(begin));
    }
}

template <class T>
std::shared_ptr<TypedTaskState<T>> startTask(const asio::any_io_executor& executor, asio::awaitable<T> work,
                                             std::function<void(TaskState&)> onEnd) {
    auto state = std::make_shared<TypedTaskState<T>>(executor);
    startTaskWith(state, std::move(work), std::move(onEnd));
    return state;
}

}  // namespace detail

class TaskScope;

template <class T>
class TaskHandle {
public:
    /// A handle to no task: cancelling it does nothing; anything else is misuse.
    TaskHandle() = default;

    [[nodiscard]] bool valid() const { return state_ != nullptr; }
    /// Asks the task to stop (terminal cancellation); any thread, any number of times. The cancel
    /// is delivered through the task's executor, which must run one handler at a time (the core
    /// loop, a strand).
    void cancel() const {
        if (state_) state_->cancel();
    }
    /// True once the task has ended, whatever the outcome.
    [[nodiscard]] bool done() const { return state_->hasEnded(); }
    /// The task's failure once ended (a cancellation counts), or null.
    [[nodiscard]] std::exception_ptr failure() const { return state_->failure(); }

    /// Waits for the end and gives the result or rethrows the failure. Cancelling this wait
    /// does not cancel the task.
    [[nodiscard]] asio::awaitable<T> join() const {
        // The handle may be a temporary: the coroutine keeps its own copy.
        return joinHandle(*this);
    }
    /// Waits for the end, whatever the outcome. Cancellable (the task goes on).
    [[nodiscard]] asio::awaitable<void> wait() const { return waitHandle(*this); }
    /// The result of a task that has ended, or its failure rethrown; a task still running is misuse.
    T result() const {
        if (!state_ || !state_->hasEnded()) throw std::logic_error("the task has not ended");
        if (auto failure = state_->failure()) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>) return state_->takeValue();
    }
    /// Signal completed when the task ends (usable as an arm of selectFirst).
    [[nodiscard]] const Signal& ended() const { return state_->ended(); }

private:
    friend struct detail::ArmAccess;
    friend class TaskScope;
    template <class U>
    friend TaskHandle<U> spawn(const asio::any_io_executor& executor, asio::awaitable<U> work);

    explicit TaskHandle(std::shared_ptr<detail::TypedTaskState<T>> state) : state_(std::move(state)) {}

    [[nodiscard]] bool isReady() const { return state_->ended().isCompleted(); }
    void watchReady(detail::WaiterPtr<> node) const { detail::ArmAccess::watch(state_->ended(), std::move(node)); }

    static asio::awaitable<T> joinHandle(TaskHandle task) {
        co_await waitHandle(task);
        co_return task.result();
    }
    static asio::awaitable<void> waitHandle(TaskHandle task) {
        const Signal& ended = task.state_->ended();
        if (!ended.isCompleted()) co_await ended.whenReady(asio::use_awaitable);
    }

    std::shared_ptr<detail::TypedTaskState<T>> state_;
};

/// Starts `work` on `executor` at once (inline up to its first wait when called on that
/// executor). The task is not tied to any scope: whoever holds the handle must see it end. For
/// tests and the few holders TaskScope.hpp names; everything else starts work as a child of its
/// owner's TaskScope.
/// A coroutine made by calling a capturing lambda keeps only a pointer to that lambda: the
/// lambda object must outlive the task (prefer functions taking their arguments by value).
template <class T>
[[nodiscard]] TaskHandle<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> work) {
    return TaskHandle<T>(detail::startTask(executor, std::move(work), nullptr));
}

}  // namespace twn::core::async
