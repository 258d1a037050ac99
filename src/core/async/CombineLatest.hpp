#pragma once
// The latest values of several streams, together: a new combination each time one of them gives a
// value, once every one has given its first. For state that lives in several places (the sessions
// and the sends that make up the transfer list, the records and the sessions receiving right now).

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Stream.hpp"
#include "core/async/StreamPulls.hpp"

namespace twn::core::async {

namespace detail {

template <class T>
class CombinedLatest final : public StreamSource<std::vector<T>> {
public:
    explicit CombinedLatest(std::vector<Stream<T>> inputs)
        : inputs_(std::move(inputs)), latest_(inputs_.size()), ended_(inputs_.size(), false) {}

    asio::awaitable<std::optional<std::vector<T>>> next() override {
        if (inputs_.empty()) {
            if (std::exchange(emptyGiven_, true)) co_return std::nullopt;
            co_return std::vector<T>{};
        }
        for (;;) {
            if (failure_) std::rethrow_exception(failure_);
            if (fresh_ && complete()) {
                fresh_ = false;
                std::vector<T> values;
                values.reserve(latest_.size());
                for (const auto& value : latest_) values.push_back(*value);
                co_return values;
            }
            if (exhausted()) co_return std::nullopt;
            std::vector<asio::awaitable<void>> pulls;
            for (std::size_t i = 0; i < inputs_.size(); ++i) {
                if (!ended_[i]) pulls.push_back(pullInto(inputs_[i], this, i));
            }
            co_await raceAll(std::move(pulls), failure_);
        }
    }

private:
    // Holds the input itself: the pull may still run while this source is being replaced, and the
    // caller's frame (which waits for every pull) keeps `self` alive.
    static asio::awaitable<void> pullInto(Stream<T> input, CombinedLatest* self, std::size_t index) {
        std::optional<T> value = co_await input.next();
        if (value) {
            self->latest_[index] = std::move(value);
            self->fresh_ = true;
        } else {
            self->ended_[index] = true;
        }
    }

    [[nodiscard]] bool complete() const {
        for (const auto& value : latest_) {
            if (!value) return false;
        }
        return true;
    }

    // Ended for good: every input has ended, or one ended before its first value, so that no
    // combination can ever be made again.
    [[nodiscard]] bool exhausted() const {
        bool allEnded = true;
        for (std::size_t i = 0; i < inputs_.size(); ++i) {
            if (ended_[i] && !latest_[i]) return true;
            allEnded = allEnded && ended_[i];
        }
        return allEnded;
    }

    std::vector<Stream<T>> inputs_;
    std::vector<std::optional<T>> latest_;
    std::vector<bool> ended_;
    bool fresh_ = false;
    bool emptyGiven_ = false;
    std::exception_ptr failure_;
};

template <class... Ts, std::size_t... I>
Stream<std::tuple<Ts...>> combineTuple(std::index_sequence<I...>, Stream<Ts>... inputs) {
    using Any = std::variant<Ts...>;
    std::vector<Stream<Any>> erased;
    erased.reserve(sizeof...(Ts));
    (erased.push_back(inputs.map([](const Ts& value) { return Any(std::in_place_index<I>, value); })), ...);
    auto combined = Stream<std::vector<Any>>(std::make_shared<CombinedLatest<Any>>(std::move(erased)));
    return combined.map([](const std::vector<Any>& values) { return std::tuple<Ts...>(std::get<I>(values[I])...); });
}

}  // namespace detail

/// The list of the latest value of each stream, in the order of `inputs`: first once every stream
/// has given a value, then again after each new value (values that arrive together give one
/// list). An empty `inputs` gives one empty list. Ends once every stream has ended, or when one
/// ends before its first value; the first failure of a stream ends it with that failure. A cancelled
/// `next` loses nothing: what arrived meanwhile is in the next list. The streams are pulled on the
/// collector's executor, which must run one handler at a time.
template <class T>
[[nodiscard]] Stream<std::vector<T>> combineLatest(std::vector<Stream<T>> inputs) {
    return Stream<std::vector<T>>(std::make_shared<detail::CombinedLatest<T>>(std::move(inputs)));
}

/// `combineLatest` of streams of different types: a tuple of the latest values.
template <class First, class... Rest>
[[nodiscard]] Stream<std::tuple<First, Rest...>> combineLatest(Stream<First> first, Stream<Rest>... rest) {
    return detail::combineTuple<First, Rest...>(std::index_sequence_for<First, Rest...>{}, std::move(first),
                                                std::move(rest)...);
}

}  // namespace twn::core::async
