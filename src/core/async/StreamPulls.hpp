#pragma once
// The inside of the stream operators that wait on several streams at once (combineLatest,
// switchLatest): every pull runs as a short task of its own while the collector waits, and no pull
// outlives the collector's call.

#include <exception>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::core::async::detail {

/// Runs `pulls` at once, waits until one of them has ended, then cancels the others and waits for
/// them. Each pull stores its own outcome the moment it has one, so an outcome that arrives while the
/// others are being cancelled, or while the caller itself is cancelled, is kept. Rethrows the
/// caller's cancel; stores the first failure of a pull in `failure` (which the caller keeps as its
/// stream's end; an out-parameter, since g++ 12 mishandles an exception_ptr handed back by co_await
/// once optimised). The pulls run on the caller's executor, which must run one handler at a time
/// (the core loop, a strand): they touch the caller's state.
[[nodiscard]] asio::awaitable<void> raceAll(std::vector<asio::awaitable<void>> pulls, std::exception_ptr& failure);

}  // namespace twn::core::async::detail
