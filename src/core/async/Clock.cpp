/*
 * Turns the concrete clock's startWait hook into awaitable sleeps; sleepFor reduces to sleepUntil
 * with a deadline computed from now.
 */
#include "core/async/Clock.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace twn::core::async {

asio::awaitable<void> Clock::sleepUntil(TimeMark deadline) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto start = [this, deadline, executor](detail::WaiterPtr<> node) {
        startWait(deadline, std::move(node), executor);
    };
    co_await detail::asyncWait<>(asio::use_awaitable, std::move(start));
}

asio::awaitable<void> Clock::sleepFor(Duration d) {
    // A zero or negative d gives a deadline at or before now.
    const TimeMark deadline = now() + d;
    co_await sleepUntil(deadline);
}

}  // namespace twn::core::async
