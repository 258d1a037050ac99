/*
 * Runs the keep-alive guards. launchKeepAlive starts one task, keepAlive, which opens a
 * FailTogether scope and launches the pinger and the watchdog into it. Both read only the
 * MonitoredConnection's marks and clock. The pinger writes through the channel, and the watchdog
 * closes it. remaining simply defers to the clock.
 */
#include "core/session/Liveness.hpp"

#include "core/channel/ConnectionLostException.hpp"

#include <algorithm>
#include <utility>

namespace twn::core::session {

namespace {

using channel::SecureChannel;

asio::awaitable<void> pinger(std::shared_ptr<SecureChannel> channel, std::shared_ptr<MonitoredConnection> connection) {
    async::Clock& clock = connection->clock();
    for (;;) {
        // The wait is computed again on each pass, since a write made during the sleep moves
        // lastWrite. Example: last write 4 s ago gives a 6 s sleep, then the check runs again.
        const async::Duration wait = Liveness::PING_INTERVAL - clock.elapsedSince(connection->lastWrite());
        if (wait > async::Duration::zero()) {
            co_await clock.sleepFor(wait);
            continue;
        }
        try {
            co_await channel->writePing();
        } catch (const channel::ConnectionLostException&) {
            // A lost connection ends only the pinger, quietly. Any other exception from writePing
            // leaves the loop and passes to the inner scope.
            co_return;
        }
    }
}

asio::awaitable<void> watchdog(std::shared_ptr<SecureChannel> channel,
                               std::shared_ptr<MonitoredConnection> connection) {
    async::Clock& clock = connection->clock();
    for (;;) {
        async::Duration silence = async::Duration::zero();
        // With no read pending, silence stays zero and the watchdog sleeps the full 45 s.
        // Otherwise silence counts from the later of the read's start and the last received bytes.
        // Example: read started 30 s ago, bytes 10 s ago: silence 10 s, left 35 s.
        if (const auto started = connection->readStarted()) {
            silence = clock.elapsedSince(std::max(*started, connection->lastRead()));
        }
        const async::Duration left = Liveness::SILENCE_LIMIT - silence;
        if (left <= async::Duration::zero()) {
            channel->close();
            co_return;
        }
        // The loop checks again after the sleep, because bytes may have arrived, or the read may
        // have ended, in the meantime.
        co_await clock.sleepFor(left);
    }
}

// Only launches the two guards and returns at once; the scope keeps them running.
asio::awaitable<void> launchGuards(async::TaskScope& scope, std::shared_ptr<SecureChannel> channel,
                                   std::shared_ptr<MonitoredConnection> connection) {
    scope.launch(pinger(channel, connection));
    scope.launch(watchdog(std::move(channel), std::move(connection)));
    co_return;
}

asio::awaitable<void> keepAlive(std::shared_ptr<SecureChannel> channel,
                                std::shared_ptr<MonitoredConnection> connection) {
    // The lambda owns its own references to channel and connection, so both outlive this frame for
    // as long as the scope runs.
    auto body = [channel = std::move(channel), connection = std::move(connection)](async::TaskScope& scope) {
        return launchGuards(scope, channel, connection);
    };
    co_await async::TaskScope::run(async::TaskScope::Kind::FailTogether, std::move(body));
}

}  // namespace

async::TaskHandle<void> Liveness::launchKeepAlive(async::TaskScope& scope, std::shared_ptr<SecureChannel> channel,
                                                  std::shared_ptr<MonitoredConnection> connection) {
    return scope.launch(keepAlive(std::move(channel), std::move(connection)));
}

async::Duration remaining(const async::Clock& clock, async::TimeMark deadline) { return clock.remaining(deadline); }

}  // namespace twn::core::session
