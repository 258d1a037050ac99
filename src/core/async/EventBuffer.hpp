#pragma once
// A bounded buffer of events between a producer that must never wait (a platform callback) and
// one consumer. A new event for a key that is still waiting replaces that event in its place, so
// the newest state per key always arrives. An event that finds the buffer full of other keys
// closes the buffer with an overflow failure rather than being dropped silently. The producer
// ends the buffer with `close`, with or without a failure.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/async/BufferCore.hpp"

namespace twn::core::async {

/// The failure of an EventBuffer that had no room for an event.
class EventBufferOverflow : public std::runtime_error {
public:
    EventBufferOverflow() : std::runtime_error("event buffer overflow") {}
};

template <class K, class T>
class EventBuffer {
public:
    explicit EventBuffer(std::size_t capacity) : capacity_(capacity) {}
    EventBuffer(const EventBuffer&) = delete;
    EventBuffer& operator=(const EventBuffer&) = delete;

    /// Offers an event without waiting: merges it into a waiting event of the same key, appends it,
    /// or (buffer full) closes the buffer with EventBufferOverflow. False when the buffer is closed
    /// or overflowed.
    bool push(K key, T value) {
        auto accepted = core_.modify([&](std::deque<Entry>& items) {
            auto same = std::find_if(items.begin(), items.end(), [&](const Entry& e) { return e.first == key; });
            if (same != items.end()) {
                same->second = std::move(value);
                return true;
            }
            if (items.size() >= capacity_) return false;
            items.emplace_back(std::move(key), std::move(value));
            return true;
        });
        if (!accepted) return false;
        if (!*accepted) core_.close(std::make_exception_ptr(EventBufferOverflow()));
        return *accepted;
    }
    /// Ends the buffer once the waiting events are taken: then `receive` gives none, or rethrows
    /// `failure` when one is given.
    void close(std::exception_ptr failure = nullptr) { core_.close(std::move(failure)); }

    /// The next event in order of first arrival; none when closed without a failure. Cancellable.
    [[nodiscard]] asio::awaitable<std::optional<T>> receive() {
        std::optional<Entry> entry = co_await core_.receive();
        if (!entry) co_return std::nullopt;
        co_return std::move(entry->second);
    }
    [[nodiscard]] std::size_t size() const { return core_.size(); }
    [[nodiscard]] bool isClosed() const { return core_.isClosed(); }

private:
    friend struct detail::ArmAccess;
    using Entry = std::pair<K, T>;

    [[nodiscard]] bool isReady() const { return core_.isReady(); }
    void watchReady(detail::WaiterPtr<> node) const { core_.watchReady(std::move(node)); }

    std::size_t capacity_;
    detail::BufferCore<Entry> core_;
};

}  // namespace twn::core::async
