/*
 * Tests Liveness::launchKeepAlive and the time marks of MonitoredConnection. The keep-alive pings
 * once PING_INTERVAL has passed since the last completed write. It closes the channel once a read
 * has been pending SILENCE_LIMIT since it began or since its last bytes. While no read is pending
 * it never closes the channel. MonitoredConnection records lastRead, lastWrite and readStarted
 * from the clock; only reads that deliver bytes renew lastRead, and only completed writes renew
 * lastWrite. remaining() gives the time left to a deadline.
 */
#include "SessionFixture.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/session/Liveness.hpp"
#include "core/session/MonitoredConnection.hpp"
#include "support/PipeConnection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace twn::core::session {
namespace {

using namespace std::chrono_literals;
using async::Duration;
using async::TimeMark;
using channel::Incoming;
using channel::SecureChannel;

asio::awaitable<void> writeData(std::shared_ptr<SecureChannel> channel) {
    // One data record of 100 bytes, each 7.
    const std::vector<std::uint8_t> bytes(100, 7);
    co_await channel->writeData(bytes, 0, bytes.size());
}

asio::awaitable<void> writeCancel(std::shared_ptr<SecureChannel> channel) {
    // Raw JSON written without the codec; the peer decodes it as a Cancel.
    const std::string text = R"({"type":"cancel"})";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    co_await channel->writeControl(bytes);
}

// A conversation that always has a read pending, as the inbox keeps one.
asio::awaitable<void> readAll(std::shared_ptr<SecureChannel> channel, std::shared_ptr<std::vector<Incoming>> frames) {
    for (;;) {
        frames->push_back(co_await channel->read());
        // Stops after ConnectionLost, since no frame follows it.
        if (std::holds_alternative<channel::incoming::ConnectionLost>(frames->back())) co_return;
    }
}

struct KeepAlive : SessionFixture {
    // Launched right after the fixture's handshake, whose last write marks time zero for the first
    // ping.
    KeepAlive() : SessionFixture() { keepAlive = Liveness::launchKeepAlive(scope, channel, connection); }
    async::TaskHandle<void> keepAlive;
};

TEST(KeepAliveTiming, FirstPingTenSecondsAfterTheLastWriteThenEveryTen) {
    KeepAlive c;
    // The handshake's last message was ours, at the start.
    c.loop.advance(Liveness::PING_INTERVAL - TICK);
    c.peer.expectNothing();
    c.loop.advance(TICK);
    c.peer.expectPing();
    // The next ping comes one interval after the previous one, since a ping is itself a write.
    c.loop.advance(Liveness::PING_INTERVAL - TICK);
    c.peer.expectNothing();
    c.loop.advance(TICK);
    c.peer.expectPing();

    // A write of the conversation counts: the next ping waits a full interval from it.
    c.loop.advance(3s);
    c.loop.run(writeCancel(c.channel));
    c.peer.expect<protocol::message::Cancel>();
    // Counted from the Cancel, 3 s after the second ping, not from that ping.
    c.loop.advance(Liveness::PING_INTERVAL - TICK);
    c.peer.expectNothing();
    c.loop.advance(TICK);
    c.peer.expectPing();
}

TEST(KeepAliveTiming, NoPingWhileDataFlows) {
    KeepAlive c;
    // Each write lands one second before a ping would be due, so twelve intervals pass without a
    // ping.
    for (int i = 0; i < 12; ++i) {
        c.loop.advance(Liveness::PING_INTERVAL - 1s);
        c.loop.run(writeData(c.channel));
        EXPECT_EQ(c.peer.expectData().size(), 100U);
    }
    c.peer.expectNothing();
    // With no write since the last one, a full interval brings a ping.
    c.loop.advance(Liveness::PING_INTERVAL);
    c.peer.expectPing();
}

TEST(KeepAliveTiming, NeverClosedForSilenceWhileNobodyReads) {
    KeepAlive c;
    // A whole day with no read pending leaves the channel open and the task running.
    c.loop.advance(24h);
    EXPECT_FALSE(c.channel->isClosed());
    EXPECT_FALSE(c.keepAlive.done());
}

TEST(KeepAliveTiming, ClosedFortyFiveSecondsAfterAPendingReadBeganWithoutBytes) {
    KeepAlive c;
    c.loop.advance(100s);  // quiet, but nobody reads
    auto read = c.loop.start(readOne(c.channel));
    // Counted from the read's start at 100 s, not from the last bytes at time zero.
    c.loop.advance(Liveness::SILENCE_LIMIT - TICK);
    EXPECT_FALSE(c.channel->isClosed());
    EXPECT_FALSE(read.done());

    c.loop.advance(TICK);
    EXPECT_TRUE(c.channel->isClosed());
    ASSERT_TRUE(read.done());
    EXPECT_TRUE(std::holds_alternative<channel::incoming::ConnectionLost>(read.result()));
    // After the silence close, writes throw ConnectionLostException.
    EXPECT_THROW(c.loop.run(writeCancel(c.channel)), channel::ConnectionLostException);
    // The watchdog ended with its close; the pinger ends at its next ping, which fails.
    c.loop.advance(Liveness::PING_INTERVAL);
    EXPECT_TRUE(c.keepAlive.done());
    // The task ends without failure even though its last ping failed.
    EXPECT_EQ(c.keepAlive.failure(), nullptr);
}

TEST(KeepAliveTiming, SilenceCountsFromTheLastByteOfAPendingRead) {
    KeepAlive c;
    auto frames = std::make_shared<std::vector<Incoming>>();
    c.scope.launch(readAll(c.channel, frames));
    c.loop.advance(30s);
    c.peer.sendPing();  // the read delivers bytes at 30 s; the next read starts at once
    EXPECT_EQ(frames->size(), 1U);
    // SILENCE_LIMIT now counts from 30 s, when the ping's bytes arrived.
    c.loop.advance(Liveness::SILENCE_LIMIT - TICK);
    EXPECT_FALSE(c.channel->isClosed()) << "not 45 s after the first read began";
    c.loop.advance(TICK);
    EXPECT_TRUE(c.channel->isClosed());
    // The ping, then ConnectionLost.
    ASSERT_EQ(frames->size(), 2U);
    EXPECT_TRUE(std::holds_alternative<channel::incoming::ConnectionLost>(frames->back()));
}

TEST(KeepAliveTiming, AHealthyPingingPeerIsNeverSilent) {
    KeepAlive c;
    auto frames = std::make_shared<std::vector<Incoming>>();
    c.scope.launch(readAll(c.channel, frames));
    // Each interval the peer's ping feeds the pending read, renewing its bytes, and expectPing
    // drains our own ping.
    for (int i = 0; i < 30; ++i) {
        c.loop.advance(Liveness::PING_INTERVAL);
        c.peer.sendPing();
        c.peer.expectPing();
    }
    EXPECT_FALSE(c.channel->isClosed());
    // Thirty pings and no ConnectionLost.
    EXPECT_EQ(frames->size(), 30U);
}

TEST(KeepAliveTiming, CancellingTheTaskEndsBothGuards) {
    KeepAlive c;
    c.loop.advance(5s);
    c.keepAlive.cancel();
    c.loop.idle();
    EXPECT_TRUE(test::endedCancelled(c.keepAlive));
    // No clock waits are left behind, so neither the pinger nor the watchdog can act later.
    EXPECT_EQ(c.loop.clock.pendingWaits(), 0U);
    c.loop.advance(1h);
    c.peer.expectNothing();
    EXPECT_FALSE(c.channel->isClosed());
}

TEST(Remaining, TimeLeftUntilADeadlineNeverBelowZero) {
    test::TestLoop loop;
    loop.advance(10s);
    const TimeMark now = loop.clock.now();
    EXPECT_EQ(remaining(loop.clock, now + 3s), 3s);
    EXPECT_EQ(remaining(loop.clock, now), Duration::zero());
    // Deadlines now or past give zero, never a negative duration.
    EXPECT_EQ(remaining(loop.clock, now - 3s), Duration::zero());
}

// --- the marks of the monitored connection ---

asio::awaitable<std::int32_t> readInto(std::shared_ptr<MonitoredConnection> connection, std::size_t size) {
    std::vector<std::uint8_t> buffer(size);
    // Returns the byte count the read reports.
    co_return co_await connection->read(buffer);
}

asio::awaitable<void> writeBytes(std::shared_ptr<channel::RawConnection> connection, std::size_t size) {
    const std::vector<std::uint8_t> bytes(size, 1);
    co_await connection->write(bytes);
}

asio::awaitable<void> shutDown(std::shared_ptr<channel::RawConnection> connection) {
    co_await connection->shutdownOutput();
}

struct Marks {
    test::TestLoop loop;
    std::shared_ptr<test::PipeConnection> ours;
    std::shared_ptr<test::PipeConnection> theirs;
    std::shared_ptr<MonitoredConnection> monitored;

    Marks() {
        loop.advance(1s);
        // 16-byte pipes; the monitor is built at 1 s, so its construction marks read 1 s.
        std::tie(ours, theirs) = test::PipeConnection::makePair(16);
        monitored = std::make_shared<MonitoredConnection>(ours, loop.clock);
        loop.advance(1s);  // every later mark differs from the construction's
    }
};

TEST(MonitoredConnectionMarks, TakenAtConstructionWithNoReadPending) {
    Marks m;
    EXPECT_EQ(m.monitored->lastRead(), TimeMark{1s});
    EXPECT_EQ(m.monitored->lastWrite(), TimeMark{1s});
    EXPECT_EQ(m.monitored->readStarted(), std::nullopt);
}

TEST(MonitoredConnectionMarks, OnlyReadsThatDeliverBytesRenewLastRead) {
    struct Case {
        const char* name;
        void (*prepare)(Marks&);
        std::size_t bufferSize;
        bool renewed;
        bool fails;
    };
    // Only delivered bytes renew lastRead; a zero-sized buffer with bytes waiting does not, and
    // failReads makes the read itself fail.
    const Case cases[] = {
        {"bytes delivered", [](Marks& m) { m.loop.run(writeBytes(m.theirs, 3)); }, 8, true, false},
        {"end of stream", [](Marks& m) { m.loop.run(shutDown(m.theirs)); }, 8, false, false},
        {"zero-byte read", [](Marks& m) { m.loop.run(writeBytes(m.theirs, 3)); }, 0, false, false},
        {"failed read", [](Marks& m) { m.ours->failReads("receive error"); }, 8, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Marks m;
        c.prepare(m);
        auto read = m.loop.start(readInto(m.monitored, c.bufferSize));
        m.loop.idle();
        ASSERT_TRUE(read.done());
        EXPECT_EQ(read.failure() != nullptr, c.fails);
        // The read runs at 2 s, so a renewed mark reads 2 s.
        EXPECT_EQ(m.monitored->lastRead(), c.renewed ? TimeMark{2s} : TimeMark{1s});
        // readStarted is cleared whatever the outcome.
        EXPECT_EQ(m.monitored->readStarted(), std::nullopt);
    }
}

TEST(MonitoredConnectionMarks, APendingReadIsMarkedUntilItEnds) {
    Marks m;
    auto read = m.loop.start(readInto(m.monitored, 8));
    m.loop.idle();
    // Pending since 2 s, when the read began.
    EXPECT_EQ(m.monitored->readStarted(), TimeMark{2s});
    m.loop.advance(5s);
    m.loop.run(writeBytes(m.theirs, 1));
    m.loop.idle();
    ASSERT_TRUE(read.done());
    // Renewed to 7 s, when the byte arrived, not 2 s, when the read began.
    EXPECT_EQ(m.monitored->lastRead(), TimeMark{7s});
    EXPECT_EQ(m.monitored->readStarted(), std::nullopt);

    auto cancelled = m.loop.start(readInto(m.monitored, 8));
    m.loop.idle();
    cancelled.cancel();
    m.loop.idle();
    EXPECT_TRUE(test::endedCancelled(cancelled));
    EXPECT_EQ(m.monitored->readStarted(), std::nullopt) << "a cancelled read clears its mark";
}

TEST(MonitoredConnectionMarks, OnlyCompletedWritesRenewLastWrite) {
    Marks m;
    m.loop.run(writeBytes(m.monitored, 4));
    // A completed write at 2 s.
    EXPECT_EQ(m.monitored->lastWrite(), TimeMark{2s});

    m.loop.advance(1s);
    m.ours->failWrites("send error");
    // The failed write throws ConnectionLostException and leaves lastWrite at 2 s.
    EXPECT_THROW(m.loop.run(writeBytes(m.monitored, 4)), channel::ConnectionLostException);
    EXPECT_EQ(m.monitored->lastWrite(), TimeMark{2s});
}

TEST(MonitoredConnectionMarks, AWriteStalledByThePeerIsMarkedWhenItCompletes) {
    Marks m;  // 16 bytes of room
    // 40 bytes into 16 bytes of room: the write stalls until the other end reads.
    auto write = m.loop.start(writeBytes(m.monitored, 40));
    m.loop.idle();
    m.loop.advance(3s);
    EXPECT_EQ(m.monitored->lastWrite(), TimeMark{1s});
    // The other end is read through its own MonitoredConnection, repeatedly, until the stalled
    // write completes.
    std::shared_ptr<MonitoredConnection> peer = std::make_shared<MonitoredConnection>(m.theirs, m.loop.clock);
    while (!write.done()) {
        EXPECT_GT(m.loop.run(readInto(peer, 64)), 0);
        m.loop.idle();
    }
    // Marked at 5 s, when the write completed after the 3 s wait, not at 2 s, when it began.
    EXPECT_EQ(m.monitored->lastWrite(), TimeMark{5s});
}

}  // namespace
}  // namespace twn::core::session
