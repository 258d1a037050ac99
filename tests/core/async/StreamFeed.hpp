#pragma once
// A stream that a test feeds by hand, value by value, and that shows how it is being pulled: how
// many pulls wait on it right now and whether any stream still holds it.

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Stream.hpp"
#include "core/async/UnboundedQueue.hpp"
#include "support/TestLoop.hpp"

namespace twn::test {

template <class T>
class StreamFeed {
public:
    void push(T value) { state_->queue.push(Event(std::in_place_index<0>, std::move(value))); }
    void end() { state_->queue.push(Event(std::in_place_index<1>)); }
    void fail(std::exception_ptr failure) { state_->queue.push(Event(std::in_place_index<2>, std::move(failure))); }

    /// The stream of what is fed. Several streams of one feed share the values.
    [[nodiscard]] core::async::Stream<T> stream() {
        auto source = std::make_shared<Source>(state_);
        state_->held = source;
        return core::async::Stream<T>(std::move(source));
    }

    /// Pulls of the stream that are waiting now.
    [[nodiscard]] int waiting() const { return state_->waiting; }
    /// Values fed and not yet pulled.
    [[nodiscard]] std::size_t unread() const { return state_->queue.size(); }
    /// True while a stream of the feed (the last one made) is still held somewhere.
    [[nodiscard]] bool held() const { return !state_->held.expired(); }

private:
    using Event = std::variant<T, std::monostate, std::exception_ptr>;

    struct State {
        core::async::UnboundedQueue<Event> queue;
        int waiting = 0;
        std::weak_ptr<void> held;
    };

    class Source final : public core::async::StreamSource<T> {
    public:
        explicit Source(std::shared_ptr<State> state) : state_(std::move(state)) {}
        asio::awaitable<std::optional<T>> next() override {
            if (ended_) co_return std::nullopt;
            ++state_->waiting;
            struct Done {
                State& state;
                ~Done() { --state.waiting; }
            } done{*state_};
            Event event = co_await state_->queue.receive();
            if (event.index() == 2) std::rethrow_exception(std::get<2>(event));
            if (event.index() == 1) {
                ended_ = true;
                co_return std::nullopt;
            }
            co_return std::optional<T>(std::move(std::get<0>(event)));
        }

    private:
        std::shared_ptr<State> state_;
        bool ended_ = false;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// Collects a stream into `seen` until it ends; the end is recorded as `ended`.
template <class T>
struct Collected {
    std::vector<T> seen;
    bool ended = false;
};

template <class T>
asio::awaitable<void> collectInto(core::async::Stream<T> stream, std::shared_ptr<Collected<T>> into) {
    for (;;) {
        std::optional<T> value = co_await stream.next();
        if (!value) break;
        into->seen.push_back(std::move(*value));
    }
    into->ended = true;
}

/// What a pull cancelled in the same turn as a value arrived comes to: the value it gave when it won
/// the race, else the stream's next value. Either way the value must be there.
template <class T>
std::optional<T> wonOrNext(TestLoop& loop, const core::async::TaskHandle<std::optional<T>>& pull,
                           const core::async::Stream<T>& stream) {
    if (endedCancelled(pull)) return loop.run(stream.next());
    return pull.result();
}

}  // namespace twn::test
