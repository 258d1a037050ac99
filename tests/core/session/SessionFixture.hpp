#pragma once
// A conversation's channel under test facing a scripted peer, over a monitored connection, with the
// task scope the conversation would own. The code under test is the initiator unless told otherwise.

#include "core/async/Clock.hpp"
#include "core/async/TaskScope.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/session/MonitoredConnection.hpp"
#include "support/ScriptedPeer.hpp"
#include "support/TestLoop.hpp"

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

namespace twn::core::session {

/// The smallest step of the virtual clock: a deadline is checked one tick before and at its time.
inline constexpr async::Duration TICK = std::chrono::nanoseconds(1);

struct SessionFixture {
    explicit SessionFixture(test::ScriptedPeer::Options options = {})
        : peer(loop, std::move(options)),
          connection(std::make_shared<MonitoredConnection>(peer.ourEnd(), loop.clock)),
          channel(peer.connect(connection)) {}
    SessionFixture(const SessionFixture&) = delete;
    SessionFixture& operator=(const SessionFixture&) = delete;
    ~SessionFixture() {
        scope.cancel();
        channel->close();
        loop.idle();
    }

    test::TestLoop loop;
    test::ScriptedPeer peer;
    std::shared_ptr<MonitoredConnection> connection;
    std::shared_ptr<channel::SecureChannel> channel;
    async::TaskScope scope{loop.executor()};
};

/// One read of `channel`, as a task for the loop; the task keeps the channel alive.
inline asio::awaitable<channel::Incoming> readOne(std::shared_ptr<channel::SecureChannel> channel) {
    co_return co_await channel->read();
}

/// A peer whose pipe holds only `bytes` in each direction, so writes stall while it does not read.
inline test::ScriptedPeer::Options smallPipe(std::size_t bytes) {
    test::ScriptedPeer::Options options;
    options.pipeCapacity = bytes;
    return options;
}

}  // namespace twn::core::session
