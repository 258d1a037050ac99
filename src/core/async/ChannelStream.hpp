#pragma once
// A stream fed by a producer that runs while the stream is collected, through a buffer that never
// drops or merges values: a producer waits while the buffer is full. For notices that must each
// arrive (ended transfers), where an observable value would keep only the newest.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/async/BufferCore.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "core/async/TaskScope.hpp"

namespace twn::core::async {

template <class T>
class ChannelSender;

namespace detail {

template <class T>
struct Channel {
    explicit Channel(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    BufferCore<T> buffer;
    // Counts the values taken, so that a producer waiting for room never misses one.
    Observable<std::uint64_t> taken{0};
};

}  // namespace detail

/// The producer's end of a channel stream; any number of the producer's tasks may send at once.
template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

    /// Puts `value` into the buffer, waiting while it is full. Cancellable: a cancelled send puts
    /// nothing. Fails with std::logic_error once the stream has ended.
    [[nodiscard]] asio::awaitable<void> send(T value) const { return sendTo(channel_, std::move(value)); }

private:
    static asio::awaitable<void> sendTo(std::shared_ptr<detail::Channel<T>> channel, T value) {
        for (;;) {
            const std::uint64_t seen = channel->taken.value();
            auto room = [&](std::deque<T>& items) {
                if (items.size() >= channel->capacity) return false;
                items.push_back(std::move(value));
                return true;
            };
            const std::optional<bool> put = channel->buffer.modify(room);
            if (!put) throw std::logic_error("send on a channel stream that has ended");
            if (*put) co_return;
            auto moved = [seen](std::uint64_t count) { return count != seen; };
            co_await channel->taken.waitUntil(moved);
        }
    }

    std::shared_ptr<detail::Channel<T>> channel_;
};

namespace detail {

template <class T, class Body>
class ChannelSource final : public StreamSource<T> {
public:
    ChannelSource(TaskScope& scope, std::size_t capacity, Body body)
        : scope_(scope), channel_(std::make_shared<Channel<T>>(capacity)), body_(std::move(body)) {}
    ChannelSource(const ChannelSource&) = delete;
    ChannelSource& operator=(const ChannelSource&) = delete;
    // The collector has gone: the producer stops at once (its scope's owner joins it).
    ~ChannelSource() override { producer_.cancel(); }

    asio::awaitable<std::optional<T>> next() override {
        if (body_) {
            auto work = produce(channel_, std::move(*body_));
            body_.reset();
            producer_ = scope_.launch(std::move(work));
        }
        std::optional<T> value = co_await channel_->buffer.receive();
        if (value) channel_->taken.update([](std::uint64_t count) { return count + 1; });
        co_return value;
    }

private:
    // The producer's failure goes to the collector, never to the scope it runs in.
    static asio::awaitable<void> produce(std::shared_ptr<Channel<T>> channel, Body body) {
        std::exception_ptr failure;
        try {
            ChannelSender<T> sender(channel);
            co_await body(sender);
        } catch (...) {
            failure = std::current_exception();
        }
        channel->buffer.close(failure);
        rethrowIfCancellation(failure);
    }

    TaskScope& scope_;
    std::shared_ptr<Channel<T>> channel_;
    std::optional<Body> body_;
    TaskHandle<void> producer_;
};

}  // namespace detail

/// A stream whose values come from `body(sender)` (a coroutine function taking `ChannelSender<T>&`),
/// started as a task of `scope` when the stream is first pulled and cancelled when the stream is
/// dropped. The buffer holds up to `capacity` values (at least 1) that the collector has not taken;
/// none is ever dropped. The stream ends after the last buffered value once the body has returned,
/// or then fails with the body's failure (its cancel included), which never fails `scope`.
template <class T, class Body>
[[nodiscard]] Stream<T> channelStream(TaskScope& scope, std::size_t capacity, Body body) {
    if (capacity == 0) throw std::invalid_argument("a channel stream needs room for one value");
    return Stream<T>(std::make_shared<detail::ChannelSource<T, Body>>(scope, capacity, std::move(body)));
}

}  // namespace twn::core::async
