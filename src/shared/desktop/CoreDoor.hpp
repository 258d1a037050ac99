#pragma once
// The one way into the entry object's scope from outside the core: work launched through the door
// runs as a child of the scope and hands its outcome, through the interface's `post`, to a
// completion called exactly once. Once the door is shut (the entry object closes), nothing more
// gets in: later work completes as cancelled without touching the scope. Shared by the entry object
// and every engine handle, so a handle that outlives the entry object finds the door shut.

#include "core/async/Cancellation.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"
#include "shared/desktop/Outcome.hpp"
#include "shared/desktop/Watching.hpp"

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

namespace twn::shared::desktop {

class CoreDoor {
public:
    /// Work goes into `scope` (which must outlive the door being shut); outcomes go through `post`.
    CoreDoor(core::async::TaskScope& scope, Post post) : scope_(&scope), post_(std::move(post)) {}
    CoreDoor(const CoreDoor&) = delete;
    CoreDoor& operator=(const CoreDoor&) = delete;

    /// Runs `work` in the scope and hands its outcome, failure or cancel included, to `done`.
    template <class T>
    void launch(asio::awaitable<T> work, Completion<T> done) {
        std::unique_lock lock(mutex_);
        if (!open_) {
            lock.unlock();
            complete<T>(post_, std::move(done), Outcome<T>::failed(core::async::makeCancellation()));
            return;
        }
        (void)scope_->launch(completing<T>(std::move(work), std::move(done), post_));
    }

    /// Runs `work` in the scope until it ends or the handle is stopped; none once shut.
    [[nodiscard]] Watching launchWatch(asio::awaitable<void> work) {
        std::lock_guard lock(mutex_);
        if (!open_) return Watching();
        return Watching(scope_->launch(std::move(work)));
    }

    /// Calls `onChange` with each value of the stream that `make` gives on the core, in order,
    /// through `post`, until stopped or until the stream ends.
    template <class T>
    [[nodiscard]] Watching watch(std::function<core::async::Stream<T>()> make, std::function<void(T)> onChange) {
        return launchWatch(collect<T>(std::move(make), std::move(onChange), post_));
    }

    /// Cancels the scope and lets nothing more in; true for the call that shut it.
    bool shut() {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        open_ = false;
        scope_->cancel();
        return true;
    }
    [[nodiscard]] bool isOpen() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

    [[nodiscard]] const Post& post() const { return post_; }

    /// Hands `outcome` to `done` through `post`; nothing for an empty completion.
    template <class T>
    static void complete(const Post& post, Completion<T> done, Outcome<T> outcome) {
        if (!done) return;
        post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    }

private:
    template <class T>
    static asio::awaitable<void> completing(asio::awaitable<T> work, Completion<T> done, Post post);
    template <class T>
    static asio::awaitable<void> collect(std::function<core::async::Stream<T>()> make, std::function<void(T)> onChange,
                                         Post post) {
        core::async::Stream<T> flow = make();
        for (;;) {
            std::optional<T> value = co_await flow.next();
            if (!value) co_return;
            post([onChange, changed = std::move(*value)] { onChange(changed); });
        }
    }

    mutable std::mutex mutex_;
    bool open_ = true;
    core::async::TaskScope* scope_;
    const Post post_;
};

template <class T>
asio::awaitable<void> CoreDoor::completing(asio::awaitable<T> work, Completion<T> done, Post post) {
    std::optional<Outcome<T>> outcome;
    // The one place where the outcome of a call, whatever it is, is handed to its completion.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            outcome.emplace(Outcome<T>::success());
        } else {
            T value = co_await std::move(work);
            outcome.emplace(Outcome<T>::success(std::move(value)));
        }
    } catch (...) {
        outcome.emplace(Outcome<T>::failed(std::current_exception()));
    }
    complete<T>(post, std::move(done), std::move(*outcome));
}

}  // namespace twn::shared::desktop
