#pragma once
// Writes the planned items on the channel: each item's start, its bytes as Data records read ahead
// of the channel, and its end. Records go out one at a time under the record lock, and only while
// the transfer moves, so whoever holds the lock decides what the next record is.

#include "core/async/AsyncMutex.hpp"
#include "core/async/Clock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Signal.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/ReadAhead.hpp"
#include "core/sender/ResumePlan.hpp"
#include "core/sender/SenderState.hpp"
#include "core/sender/SmallItemsAhead.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace twn::core::sender {

class ItemPump {
public:
    /// How the writing ended.
    enum class Result { Done, SourceChanged, ConnectionLost };

    /// Reports each written record in `state` as part of `total` bytes. `transfer`, `clock` and
    /// `state` must outlive the pump.
    ItemPump(std::shared_ptr<channel::SecureChannel> channel, OutboundTransfer& transfer, async::Clock& clock,
             async::Observable<SenderState>& state, std::int64_t total);
    ItemPump(const ItemPump&) = delete;
    ItemPump& operator=(const ItemPump&) = delete;

    /// Writes every item `plan` leaves to send, in Data records of at most `recordSize` bytes read
    /// `recordsPerRead` records at a time, and completes `allWritten` once the last record is out.
    /// Called once.
    [[nodiscard]] asio::awaitable<Result> run(ResumePlan plan, std::size_t recordSize, std::size_t recordsPerRead,
                                              std::shared_ptr<async::Signal> allWritten);

    /// Held by whoever writes a record on the channel.
    [[nodiscard]] async::AsyncMutex& recordLock() { return recordLock_; }
    /// Lets the pump write or stops it before its next record.
    void setMoving(bool moving) { moving_.set(moving); }

private:
    asio::awaitable<Result> writeItems(const ResumePlan& plan, std::size_t last, SmallItemsAhead& small,
                                       std::size_t recordSize, std::size_t recordsPerRead, async::Signal& allWritten);
    asio::awaitable<void> writeData(ReadAhead& ahead, std::int64_t length, std::size_t recordSize, std::int64_t& sent);
    /// `bytes` in records of at most `recordSize` bytes, each counted as written.
    asio::awaitable<void> writeRecords(std::span<const std::uint8_t> bytes, std::size_t recordSize, std::int64_t& sent);
    asio::awaitable<void> writeMoving(protocol::RecordType type, std::span<const std::uint8_t> bytes);
    /// Writes `records` in one write once the pump may move, completing `leaving` (when given) as
    /// they are handed to the channel.
    asio::awaitable<void> writeMoving(std::span<const channel::SecureChannel::OutgoingRecord> records,
                                      async::Signal* leaving);
    /// Consecutive items read whole, written together: one write, one system call and one wake-up of
    /// the receiver for a run of small files, whose socket then fills with a few large buffers rather
    /// than many small ones. Each item is its Item record, its bytes in one Data record and, when
    /// unchanged, its ItemDone.
    struct SmallRun {
        void add(std::int32_t index, std::vector<std::uint8_t> startText, std::vector<std::uint8_t> data,
                 bool unchanged);

        // Deques: the records point into them, and growing one moves nothing already there.
        std::deque<std::vector<std::uint8_t>> texts;
        std::deque<std::vector<std::uint8_t>> bytes;
        std::vector<channel::SecureChannel::OutgoingRecord> records;
        /// The items whose end is among the records.
        std::vector<std::size_t> whole;
        std::int64_t dataBytes = 0;
    };
    /// The Data bytes from which a run is written without waiting for the next item.
    static constexpr std::int64_t RUN_BYTES = 64 * 1024;
    /// Writes the run, if any, and empties it; completes `allWritten` (when given) as it leaves.
    asio::awaitable<void> writeRun(SmallRun& run, async::Signal* allWritten, std::int64_t& sent);

    std::shared_ptr<channel::SecureChannel> channel_;
    OutboundTransfer& transfer_;
    async::Clock& clock_;
    async::Observable<SenderState>& state_;
    std::int64_t total_;
    async::Observable<bool> moving_{true};
    async::AsyncMutex recordLock_;
};

/// "Done", "SourceChanged", "ConnectionLost".
[[nodiscard]] std::string toString(ItemPump::Result result);

}  // namespace twn::core::sender
