#pragma once
// The connection under a conversation, stamping on the conversation's clock when a read began, when
// a read last delivered bytes and when a write last completed. The keep-alive works from these marks
// alone. Every operation is forwarded unchanged; the marks are lock-free so the pinger and watchdog
// can read them while a read and a write run.

#include "core/async/Clock.hpp"
#include "core/channel/RawConnection.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace twn::core::session {

class MonitoredConnection final : public channel::RawConnection {
public:
    /// Takes `lastRead`, then `lastWrite`, from `clock`, which must outlive the connection.
    MonitoredConnection(std::shared_ptr<channel::RawConnection> connection, async::Clock& clock);
    /// Closes the wrapped connection, which it owns.
    ~MonitoredConnection() override;

    void close() noexcept override;
    /// Marks the start of the read; a read that delivers one byte or more renews `lastRead`. The
    /// start mark is cleared however the read ends.
    [[nodiscard]] asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override;
    asio::awaitable<void> shutdownOutput() override;
    /// Renews `lastWrite` once the wrapped write has returned; a failed write leaves it.
    asio::awaitable<void> write(std::span<const std::uint8_t> bytes) override;

    [[nodiscard]] async::TimeMark lastRead() const;
    [[nodiscard]] async::TimeMark lastWrite() const;
    /// When the pending read began; none while no read is pending.
    [[nodiscard]] std::optional<async::TimeMark> readStarted() const;

    [[nodiscard]] async::Clock& clock() const { return clock_; }
    [[nodiscard]] const std::shared_ptr<channel::RawConnection>& wrapped() const { return connection_; }

private:
    static constexpr std::int64_t NO_MARK = std::numeric_limits<std::int64_t>::min();

    void stamp(std::atomic<std::int64_t>& mark) const;

    std::shared_ptr<channel::RawConnection> connection_;
    async::Clock& clock_;
    std::atomic<std::int64_t> lastRead_;
    std::atomic<std::int64_t> lastWrite_;
    std::atomic<std::int64_t> readStarted_{NO_MARK};
};

}  // namespace twn::core::session
