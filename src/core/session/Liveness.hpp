#pragma once
// The keep-alive of a conversation, working only from the marks of its MonitoredConnection: a pinger
// that writes a Ping record after 10 s without any write, so an idle but healthy peer keeps seeing
// bytes, and a watchdog that closes the channel after 45 s in which a pending read received nothing.
// A connection on which nobody waits for bytes is never closed for silence.

#include "core/async/Clock.hpp"
#include "core/async/TaskHandle.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/session/MonitoredConnection.hpp"

#include <chrono>
#include <memory>

namespace twn::core::session {

struct Liveness final {
    Liveness() = delete;

    /// A Ping record is written when nothing was written for this long.
    static constexpr async::Duration PING_INTERVAL = std::chrono::seconds(10);
    /// The channel is closed when a pending read has seen no byte for this long.
    static constexpr async::Duration SILENCE_LIMIT = std::chrono::seconds(45);

    /// Starts in `scope` one task running the pinger and the watchdog over `channel`, whose connection
    /// is `connection`; time is `connection`'s clock. Cancelling the returned task ends both. A lost
    /// connection ends the pinger quietly; the watchdog ends once it has closed the channel.
    [[nodiscard]] static async::TaskHandle<void> launchKeepAlive(async::TaskScope& scope,
                                                                 std::shared_ptr<channel::SecureChannel> channel,
                                                                 std::shared_ptr<MonitoredConnection> connection);
};

/// The wait left until `deadline` on `clock`: zero once it has passed, never negative.
[[nodiscard]] async::Duration remaining(const async::Clock& clock, async::TimeMark deadline);

}  // namespace twn::core::session
