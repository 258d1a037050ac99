#pragma once
// A stream of values pulled one at a time (`next` gives none when it has ended), with the few
// operators the core needs: `map`, `distinct`, and `followLatest`, which runs work for each value
// and cancels the work of the previous one when a new value arrives.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/async/TaskScope.hpp"

namespace twn::core::async {

template <class T>
class StreamSource {
public:
    virtual ~StreamSource() = default;
    /// The next value, none once the stream has ended. Cancellable; a cancelled call loses nothing.
    virtual asio::awaitable<std::optional<T>> next() = 0;
};

template <class T>
class Stream {
public:
    using value_type = T;

    explicit Stream(std::shared_ptr<StreamSource<T>> source) : source_(std::move(source)) {}

    /// The next value, none once the stream has ended. One collector at a time.
    [[nodiscard]] asio::awaitable<std::optional<T>> next() const { return pull(source_); }

    /// The stream of `fn(value)` for each value.
    template <class F>
    [[nodiscard]] auto map(F fn) const -> Stream<std::invoke_result_t<F&, const T&>> {
        using U = std::invoke_result_t<F&, const T&>;
        return Stream<U>(std::make_shared<Mapped<U, F>>(source_, std::move(fn)));
    }

    /// The stream without values equal to the one just before.
    [[nodiscard]] Stream<T> distinct() const { return Stream<T>(std::make_shared<Distinct>(source_)); }

    /// For each value runs `work(value)` (a coroutine function) as a task; a new value cancels the
    /// running work and starts its own once that work has ended. Ends when the stream has ended
    /// and the last work is done; the first failure of any work cancels the rest and passes on.
    template <class F>
    [[nodiscard]] asio::awaitable<void> followLatest(F work) const {
        return follow(source_, std::move(work));
    }

private:
    // Coroutines hold the source itself, not `this`: a stream used as a temporary is gone by
    // the time the coroutine first runs.
    static asio::awaitable<std::optional<T>> pull(std::shared_ptr<StreamSource<T>> source) {
        co_return co_await source->next();
    }

    template <class F>
    static asio::awaitable<void> follow(std::shared_ptr<StreamSource<T>> source, F work) {
        auto body = [source, work = std::move(work)](TaskScope& scope) mutable -> asio::awaitable<void> {
            TaskHandle<void> current;
            for (;;) {
                std::optional<T> value = co_await source->next();
                if (!value) break;
                if (current.valid()) {
                    current.cancel();
                    co_await current.wait();
                }
                auto job = work(std::move(*value));
                current = scope.launch(std::move(job));
            }
        };
        co_await TaskScope::run(TaskScope::Kind::FailTogether, std::move(body));
    }

    template <class U, class F>
    class Mapped final : public StreamSource<U> {
    public:
        Mapped(std::shared_ptr<StreamSource<T>> inner, F fn) : inner_(std::move(inner)), fn_(std::move(fn)) {}
        asio::awaitable<std::optional<U>> next() override {
            std::optional<T> value = co_await inner_->next();
            if (!value) co_return std::nullopt;
            co_return std::optional<U>(fn_(static_cast<const T&>(*value)));
        }

    private:
        std::shared_ptr<StreamSource<T>> inner_;
        F fn_;
    };

    class Distinct final : public StreamSource<T> {
    public:
        explicit Distinct(std::shared_ptr<StreamSource<T>> inner) : inner_(std::move(inner)) {}
        asio::awaitable<std::optional<T>> next() override {
            for (;;) {
                std::optional<T> value = co_await inner_->next();
                if (!value) co_return std::nullopt;
                if (last_ && *last_ == *value) continue;
                last_ = value;
                co_return value;
            }
        }

    private:
        std::shared_ptr<StreamSource<T>> inner_;
        std::optional<T> last_;
    };

    std::shared_ptr<StreamSource<T>> source_;
};

}  // namespace twn::core::async
