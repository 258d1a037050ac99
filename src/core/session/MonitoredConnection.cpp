/*
 * Wraps a RawConnection and, around each read and write, stamps atomic marks as nanosecond counts
 * since the clock's origin. The keep-alive reads these marks while I/O runs. readStarted_ holds
 * NO_MARK whenever no read is pending. All I/O is passed straight to the wrapped connection.
 */
#include "core/session/MonitoredConnection.hpp"

#include <utility>

namespace twn::core::session {

namespace {

// Turns a stored count back into a TimeMark. readStarted filters out NO_MARK before calling this.
async::TimeMark markOf(std::int64_t nanos) { return async::TimeMark{async::Duration(nanos)}; }

}  // namespace

MonitoredConnection::MonitoredConnection(std::shared_ptr<channel::RawConnection> connection, async::Clock& clock)
    : connection_(std::move(connection)),
      clock_(clock),
      lastRead_(clock.now().sinceOrigin.count()),
      lastWrite_(clock.now().sinceOrigin.count()) {}

MonitoredConnection::~MonitoredConnection() { connection_->close(); }

void MonitoredConnection::close() noexcept { connection_->close(); }

asio::awaitable<std::int32_t> MonitoredConnection::read(std::span<std::uint8_t> buffer) {
    // Stamped before the wrapped read begins, so the watchdog sees the pending read for its whole
    // span.
    stamp(readStarted_);
    std::int32_t count = 0;
    try {
        count = co_await connection_->read(buffer);
    } catch (...) {
        readStarted_.store(NO_MARK, std::memory_order_release);
        throw;
    }
    // A read that returns zero bytes leaves lastRead as it was.
    if (count > 0) stamp(lastRead_);
    readStarted_.store(NO_MARK, std::memory_order_release);
    co_return count;
}

asio::awaitable<void> MonitoredConnection::shutdownOutput() { return connection_->shutdownOutput(); }

asio::awaitable<void> MonitoredConnection::write(std::span<const std::uint8_t> bytes) {
    co_await connection_->write(bytes);
    // Reached only once the wrapped write has returned; a write that throws skips the stamp.
    stamp(lastWrite_);
}

async::TimeMark MonitoredConnection::lastRead() const { return markOf(lastRead_.load(std::memory_order_acquire)); }

async::TimeMark MonitoredConnection::lastWrite() const { return markOf(lastWrite_.load(std::memory_order_acquire)); }

std::optional<async::TimeMark> MonitoredConnection::readStarted() const {
    const std::int64_t nanos = readStarted_.load(std::memory_order_acquire);
    if (nanos == NO_MARK) return std::nullopt;
    return markOf(nanos);
}

void MonitoredConnection::stamp(std::atomic<std::int64_t>& mark) const {
    mark.store(clock_.now().sinceOrigin.count(), std::memory_order_release);
}

}  // namespace twn::core::session
