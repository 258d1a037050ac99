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
/// caller's cancel; gives the first failure of a pull (null when none failed), which the caller keeps
/// as its stream's end. The pulls run on the caller's executor, which must run one handler at a
/// time (the core loop, a strand): they touch the caller's state.
[[nodiscard]] asio::awaitable<std::exception_ptr> raceAll(std::vector<asio::awaitable<void>> pulls);

}  // namespace twn::core::async::detail
