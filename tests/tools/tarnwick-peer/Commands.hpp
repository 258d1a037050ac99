#pragma once
// The three commands of tarnwick-peer. Each runs on the program's one loop and gives the exit status;
// `stop` completes on SIGTERM or SIGINT.

#include "Events.hpp"
#include "PeerArguments.hpp"
#include "core/async/Signal.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::test::peer {

/// The environment every command gets.
struct Context {
    Events& events;
    asio::thread_pool& io;
    const core::async::Signal& stop;
};

/// Exit statuses besides 0 (success) and 2 (bad usage).
inline constexpr int FAILED = 1;

[[nodiscard]] asio::awaitable<int> runId(IdCommand command, Context context);
[[nodiscard]] asio::awaitable<int> runReceive(ReceiveCommand command, Context context);
[[nodiscard]] asio::awaitable<int> runSend(SendCommand command, Context context);

}  // namespace twn::test::peer
