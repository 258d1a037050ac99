#pragma once
// One upstream shared by every subscriber, running only while somebody subscribes: it starts with
// the first subscriber and stops at once when the last one leaves. For work that must run once
// however many want it (one DNS-SD browse for the picker, the share sheet and the sends).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"

namespace twn::core::async {

template <class T>
class SharedStream {
public:
    using Upstream = std::function<Stream<T>()>;

    /// `upstream` makes the stream that one run pulls; each run is a task of `scope`, which must
    /// outlive this.
    SharedStream(TaskScope& scope, Upstream upstream) : state_(std::make_shared<State>(scope, std::move(upstream))) {}
    SharedStream(const SharedStream&) = delete;
    SharedStream& operator=(const SharedStream&) = delete;
    /// Stops the run; its subscribers end with a cancellation.
    ~SharedStream() { stop(*state_, makeCancellation()); }

    /// A subscriber from now until the returned stream (every copy of it) is dropped. It gets each
    /// value the upstream gives from then on, nothing from before. A subscriber holds at most one
    /// value it has not taken, and the upstream pulls its next value only once every subscriber has
    /// room, so one that stops pulling holds the others up and nothing is dropped. The stream ends
    /// when the run ends (upstream ended or failed, the failure passed on); a later subscriber then
    /// starts a new run, once the previous run has ended: two runs never overlap.
    [[nodiscard]] Stream<T> subscribe() { return Stream<T>(std::make_shared<Subscription>(state_)); }

    /// How many subscribers the current run has.
    [[nodiscard]] std::size_t subscribers() const {
        std::lock_guard lock(state_->mutex);
        return state_->slots.size();
    }

private:
    struct Slot {
        std::optional<T> value;
        bool ended = false;
        std::exception_ptr failure;
    };
    using SlotPtr = std::shared_ptr<Slot>;

    struct State {
        State(TaskScope& scope, Upstream upstream) : scope(scope), upstream(std::move(upstream)) {}

        TaskScope& scope;
        const Upstream upstream;
        mutable std::mutex mutex;
        // The subscribers of the current run; empty while idle.
        std::vector<SlotPtr> slots;
        // The current run, or the last one: a new run waits for its end, so two never overlap.
        TaskHandle<void> run;
        bool running = false;
        std::uint64_t runNumber = 0;
        // Counts changes of the slots: each wait looks at the slots again once it moves.
        Observable<std::uint64_t> changes{0};

        void changed() {
            changes.update([](std::uint64_t count) { return count + 1; });
        }
    };

    class Subscription final : public StreamSource<T> {
    public:
        explicit Subscription(std::shared_ptr<State> state)
            : state_(std::move(state)), slot_(std::make_shared<Slot>()) {
            std::lock_guard lock(state_->mutex);
            state_->slots.push_back(slot_);
            if (state_->running) return;
            state_->running = true;
            const std::uint64_t number = ++state_->runNumber;
            // Launched under the lock: the run's first step is a post, so it never takes the lock inline.
            state_->run = state_->scope.launch(runUpstream(state_, number, state_->run));
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() override { leave(); }

        asio::awaitable<std::optional<T>> next() override {
            const auto filled = [this](std::uint64_t) {
                std::lock_guard lock(state_->mutex);
                return slot_->value.has_value() || slot_->ended;
            };
            co_await state_->changes.waitUntil(filled);
            std::optional<T> value;
            {
                std::lock_guard lock(state_->mutex);
                if (!slot_->value) {
                    if (slot_->failure) std::rethrow_exception(slot_->failure);
                    co_return std::nullopt;
                }
                value = std::move(slot_->value);
                slot_->value.reset();
            }
            state_->changed();
            co_return value;
        }

    private:
        void leave() {
            TaskHandle<void> stopped;
            {
                std::lock_guard lock(state_->mutex);
                const auto at = std::find(state_->slots.begin(), state_->slots.end(), slot_);
                if (at == state_->slots.end()) return;
                state_->slots.erase(at);
                if (state_->slots.empty()) {
                    state_->running = false;
                    ++state_->runNumber;
                    stopped = state_->run;
                }
            }
            stopped.cancel();
            state_->changed();
        }

        std::shared_ptr<State> state_;
        SlotPtr slot_;
    };

    static asio::awaitable<void> runUpstream(std::shared_ptr<State> state, std::uint64_t number,
                                             TaskHandle<void> previous) {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (previous.valid()) co_await previous.wait();
        std::exception_ptr failure;
        try {
            Stream<T> upstream = state->upstream();
            for (;;) {
                std::optional<T> value = co_await upstream.next();
                if (!value) break;
                co_await hand(*state, number, std::move(*value));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        endRun(*state, number, failure);
        rethrowIfCancellation(failure);
    }

    // Gives `value` to each subscriber of the run as its slot becomes free; subscribers that arrive
    // meanwhile do not get it, subscribers that leave are skipped.
    static asio::awaitable<void> hand(State& state, std::uint64_t number, T value) {
        std::vector<SlotPtr> waiting;
        {
            std::lock_guard lock(state.mutex);
            if (state.runNumber != number) co_return;
            waiting = state.slots;
        }
        for (;;) {
            bool gave = false;
            {
                std::lock_guard lock(state.mutex);
                std::erase_if(waiting, [&](const SlotPtr& slot) {
                    const bool gone = std::find(state.slots.begin(), state.slots.end(), slot) == state.slots.end();
                    if (gone) return true;
                    if (slot->value) return false;
                    slot->value.emplace(value);
                    gave = true;
                    return true;
                });
            }
            if (gave) state.changed();
            if (waiting.empty()) co_return;
            const auto free = [&state, &waiting](std::uint64_t) {
                std::lock_guard lock(state.mutex);
                return std::any_of(waiting.begin(), waiting.end(), [&](const SlotPtr& slot) {
                    return !slot->value || std::find(state.slots.begin(), state.slots.end(), slot) == state.slots.end();
                });
            };
            co_await state.changes.waitUntil(free);
        }
    }

    // The run has ended by itself or failed: its subscribers end with it and the next subscriber
    // starts a new run. A run that was stopped has nobody left to tell.
    static void endRun(State& state, std::uint64_t number, const std::exception_ptr& failure) {
        {
            std::lock_guard lock(state.mutex);
            if (state.runNumber != number) return;
            endSubscribers(state, failure);
        }
        state.changed();
    }

    static void stop(State& state, const std::exception_ptr& failure) {
        TaskHandle<void> stopped;
        {
            std::lock_guard lock(state.mutex);
            endSubscribers(state, failure);
            stopped = state.run;
        }
        stopped.cancel();
        state.changed();
    }

    // Under the lock: the subscribers of the run end with `failure` (none: the upstream ended) and
    // the next subscriber starts a new run.
    static void endSubscribers(State& state, const std::exception_ptr& failure) {
        for (auto& slot : state.slots) {
            slot->ended = true;
            slot->failure = failure;
        }
        state.slots.clear();
        state.running = false;
        ++state.runNumber;
    }

    std::shared_ptr<State> state_;
};

}  // namespace twn::core::async
