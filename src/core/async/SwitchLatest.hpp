#pragma once
// Following only the newest of a succession of streams: each value of the outer stream names a
// stream to follow (the rows of the current transfer list), and a new value drops the one before.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/Stream.hpp"
#include "core/async/StreamPulls.hpp"

namespace twn::core::async {

namespace detail {

template <class Outer, class Inner, class F>
class Switched final : public StreamSource<Inner> {
public:
    Switched(Stream<Outer> outer, F follow) : outer_(std::move(outer)), follow_(std::move(follow)) {}

    asio::awaitable<std::optional<Inner>> next() override {
        for (;;) {
            if (failure_) std::rethrow_exception(failure_);
            // Outcomes stored by an earlier call that was cancelled are handled first. A new outer
            // value wins over an inner value that came with it: that value belongs to the old stream.
            if (outerPulled_) {
                std::optional<Outer> value = std::move(*outerPulled_);
                outerPulled_.reset();
                if (value) {
                    innerPulled_.reset();
                    inner_.emplace(follow_(static_cast<const Outer&>(*value)));
                    continue;
                }
                outerEnded_ = true;
            }
            if (innerPulled_) {
                std::optional<Inner> value = std::move(*innerPulled_);
                innerPulled_.reset();
                if (value) co_return value;
                inner_.reset();
            }
            if (outerEnded_ && !inner_) co_return std::nullopt;
            std::vector<asio::awaitable<void>> pulls;
            if (!outerEnded_) pulls.push_back(pullInto(outer_, &outerPulled_));
            if (inner_) pulls.push_back(pullInto(*inner_, &innerPulled_));
            co_await raceAll(std::move(pulls), failure_);
        }
    }

private:
    template <class T>
    static asio::awaitable<void> pullInto(Stream<T> stream, std::optional<std::optional<T>>* outcome) {
        std::optional<T> value = co_await stream.next();
        outcome->emplace(std::move(value));
    }

    Stream<Outer> outer_;
    F follow_;
    std::optional<Stream<Inner>> inner_;
    std::optional<std::optional<Outer>> outerPulled_;
    std::optional<std::optional<Inner>> innerPulled_;
    bool outerEnded_ = false;
    std::exception_ptr failure_;
};

template <class R>
struct StreamValue;
template <class U>
struct StreamValue<Stream<U>> {
    using type = U;
};

}  // namespace detail

/// The values of `follow(value)` (a Stream) for the newest value of `outer` only: a new outer value
/// drops the stream followed so far, and an inner value that arrives together with it. Ends once
/// `outer` has ended and the last stream followed has ended; the first failure of either ends it with
/// that failure. A cancelled `next` loses nothing. Pulled on the collector's executor, which must
/// run one handler at a time.
template <class T, class F>
[[nodiscard]] auto switchLatest(Stream<T> outer, F follow)
    -> Stream<typename detail::StreamValue<std::invoke_result_t<F&, const T&>>::type> {
    using U = typename detail::StreamValue<std::invoke_result_t<F&, const T&>>::type;
    return Stream<U>(std::make_shared<detail::Switched<T, U, F>>(std::move(outer), std::move(follow)));
}

}  // namespace twn::core::async
