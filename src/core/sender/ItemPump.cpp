/*
 * Writes an offer's remaining items on a secure channel in index order. run resets each item's
 * held flag from the plan; writeItems then batches items the small read-ahead covers into a
 * SmallRun, and streams the others as an Item record, Data records and an ItemDone. Every write
 * goes through writeMoving, which waits for the moving flag and takes the record lock, so
 * setMoving(false) stops output between writes.
 */
#include "core/sender/ItemPump.hpp"

#include "core/async/Cancellation.hpp"
#include "core/channel/ConnectionLostException.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/sender/ItemStream.hpp"
#include "core/sender/SmallItemsAhead.hpp"
#include "core/sender/SourceException.hpp"
#include "core/sender/StreamCloser.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <asio/this_coro.hpp>

namespace twn::core::sender {

namespace {

using protocol::message::ControlMessage;
namespace msg = protocol::message;

// Predicate for moving_.waitUntil, which ends the wait once the flag is true.
bool isTrue(const bool& value) {
    return value;
}

/// The first item from `from` on that the plan leaves to send, or one past `last`.
std::size_t nextPlanned(const ResumePlan& plan, std::size_t from, std::size_t last) {
    while (from <= last && plan.done[from]) ++from;
    // Example: done = {false, true, true, false} with from 1 and last 3 gives 3; with last 2 it
    // gives 3, one past last.
    return from;
}

}  // namespace

std::string toString(ItemPump::Result result) {
    switch (result) {
        case ItemPump::Result::Done:
            return "Done";
        case ItemPump::Result::SourceChanged:
            return "SourceChanged";
        case ItemPump::Result::ConnectionLost:
            return "ConnectionLost";
    }
    return "Unknown";
}

ItemPump::ItemPump(std::shared_ptr<channel::SecureChannel> channel, OutboundTransfer& transfer, async::Clock& clock,
                   async::Observable<SenderState>& state, std::int64_t total)
    : channel_(std::move(channel)), transfer_(transfer), clock_(clock), state_(state), total_(total) {}

asio::awaitable<ItemPump::Result> ItemPump::run(ResumePlan plan, std::size_t recordSize, std::size_t recordsPerRead,
                                                std::shared_ptr<async::Signal> allWritten) {
    const auto& items = transfer_.offer().items;
    std::optional<std::size_t> last;
    // Also finds the highest index still to send; held flags are reset from the plan on every run.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!plan.done[i]) last = i;
        if (plan.done[i]) {
            transfer_.markHeld(i);
        } else {
            transfer_.markNotHeld(i);
        }
    }
    // With nothing left to send, no records are written and allWritten completes at once.
    if (last) {
        transfer_.setAllWritten(false);
        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        // An item that fits one record is read whole ahead of the channel; longer ones stream.
        SmallItemsAhead small(executor, transfer_, plan, static_cast<std::int64_t>(recordSize));
        auto writing = writeItems(plan, *last, small, recordSize, recordsPerRead, *allWritten);
        auto closing = small.close();
        // The read-ahead's close is paired with the writing; a result other than Done returns
        // without setting all written.
        const Result result = co_await async::withCleanup(std::move(writing), std::move(closing));
        if (result != Result::Done) co_return result;
    }
    transfer_.setAllWritten(true);
    allWritten->complete();
    co_return Result::Done;
}

asio::awaitable<ItemPump::Result> ItemPump::writeItems(const ResumePlan& plan, std::size_t last, SmallItemsAhead& small,
                                                       std::size_t recordSize, std::size_t recordsPerRead,
                                                       async::Signal& allWritten) {
    const auto& items = transfer_.offer().items;
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Starts from bytes already held, so Sending reports the whole transfer.
    std::int64_t sent = plan.heldBytes;
    SmallRun run;
    // The item being written, so that a source's failure names its item.
    std::size_t current = 0;
    auto changed = [this](std::size_t i) {
        transfer_.noteTrouble(SourceTrouble{static_cast<std::int32_t>(i), SourceException::Kind::Changed});
        return Result::SourceChanged;
    };
    try {
        for (std::size_t i = 0; i <= last; ++i) {
            if (plan.done[i]) continue;
            current = i;
            const auto index = static_cast<std::int32_t>(i);
            const std::int64_t offset = plan.offsets[i];
            ControlMessage start = msg::Item{index, offset};
            auto startText = msg::ControlMessageCodec::encode(start);
            const std::int64_t length = items[i].size - offset;
            bool unchanged = false;
            // Small path: the bytes were read whole ahead of time and join the pending run instead
            // of being written at once.
            if (small.covers(i)) {
                std::optional<OutboundItem::Whole> read;
                std::exception_ptr unreadable;
                try {
                    // Only a SourceException is kept and rethrown after the pending records go
                    // out; other exceptions pass straight through.
                    read = co_await small.take(i);
                } catch (const SourceException&) {
                    unreadable = std::current_exception();
                }
                if (unreadable) {
                    // Its Item record still goes out first, as a streamed item's does, after the
                    // items before it.
                    co_await writeRun(run, nullptr, sent);
                    co_await writeMoving(protocol::RecordType::Control, startText);
                    std::rethrow_exception(unreadable);
                }
                // A source that ended early has changed: what it gave is sent, as a stream's would be.
                unchanged = read->unchanged && static_cast<std::int64_t>(read->bytes.size()) == length;
                run.add(index, std::move(startText), std::move(read->bytes), unchanged);
                const std::size_t next = nextPlanned(plan, i + 1, last);
                // The run keeps growing only while this item is unchanged, the next planned item
                // is covered, and the run holds under RUN_BYTES of data.
                const bool more = unchanged && next <= last && small.covers(next) && run.dataBytes < RUN_BYTES;
                // allWritten is handed over only when the last item goes out unchanged, so it
                // completes as its ItemDone leaves.
                if (!more) co_await writeRun(run, unchanged && i == last ? &allWritten : nullptr, sent);
                // more is false here, so the run was flushed: the Item and partial Data go out
                // without an ItemDone.
                if (!unchanged) co_return changed(i);
                continue;
            }
            co_await writeMoving(protocol::RecordType::Control, startText);
            {
                std::unique_ptr<ItemStream> stream;
                StreamCloser closer{stream};
                stream = co_await transfer_.items()[i]->open(offset);
                // Example: records of 16384 bytes read 4 at a time give blocks of 65536 bytes.
                ReadAhead ahead(executor, *stream, length, recordSize * recordsPerRead);
                auto writing = writeData(ahead, length, recordSize, sent);
                auto closing = ahead.close();
                co_await async::withCleanup(std::move(writing), std::move(closing));
                stream->close();
                stream.reset();
                // Checked only after every byte is out, so a change during reading still fails the
                // item though its bytes were sent.
                unchanged = co_await transfer_.items()[i]->isUnchanged();
            }
            if (!unchanged) co_return changed(i);
            // Completed before the last ItemDone is written, so it is already complete when the
            // receiver can answer.
            if (i == last) allWritten.complete();
            ControlMessage end = msg::ItemDone{index};
            const auto endText = msg::ControlMessageCodec::encode(end);
            co_await writeMoving(protocol::RecordType::Control, endText);
            // An item counts as sent whole only after its ItemDone is written.
            transfer_.markSentWhole(i);
            transfer_.markProgress(clock_.now());
        }
    } catch (const SourceException& failure) {
        transfer_.noteTrouble(SourceTrouble{static_cast<std::int32_t>(current), failure.kind()});
        co_return Result::SourceChanged;
    } catch (const channel::ConnectionLostException&) {
        co_return Result::ConnectionLost;
    }
    co_return Result::Done;
}

asio::awaitable<void> ItemPump::writeData(ReadAhead& ahead, std::int64_t length, std::size_t recordSize,
                                          std::int64_t& sent) {
    std::int64_t left = length;
    while (left > 0) {
        const std::span<const std::uint8_t> block = co_await ahead.next();
        co_await writeRecords(block, recordSize, sent);
        left -= static_cast<std::int64_t>(block.size());
    }
}

asio::awaitable<void> ItemPump::writeRecords(std::span<const std::uint8_t> bytes, std::size_t recordSize,
                                             std::int64_t& sent) {
    for (std::size_t at = 0; at < bytes.size(); at += recordSize) {
        // Example: 10 bytes at recordSize 4 become records of 4, 4 and 2 bytes.
        const auto record = bytes.subspan(at, std::min(recordSize, bytes.size() - at));
        co_await writeMoving(protocol::RecordType::Data, record);
        const auto written = static_cast<std::int64_t>(record.size());
        transfer_.addBytesWritten(written);
        transfer_.markProgress(clock_.now());
        sent += written;
        state_.set(sender_state::Sending{sent, total_});
    }
}

void ItemPump::SmallRun::add(std::int32_t index, std::vector<std::uint8_t> startText, std::vector<std::uint8_t> data,
                             bool unchanged) {
    using protocol::RecordType;
    // emplace_back returns the stored element, and the deque never moves it, so the span stays
    // valid.
    records.push_back({RecordType::Control, texts.emplace_back(std::move(startText))});
    // An empty item gets no Data record, only its Item and, if unchanged, its ItemDone.
    if (!data.empty()) {
        dataBytes += static_cast<std::int64_t>(data.size());
        records.push_back({RecordType::Data, bytes.emplace_back(std::move(data))});
    }
    // Only an unchanged item gets its ItemDone and a place in whole, so a changed one is never
    // marked sent whole.
    if (unchanged) {
        const ControlMessage end = msg::ItemDone{index};
        records.push_back({RecordType::Control, texts.emplace_back(msg::ControlMessageCodec::encode(end))});
        whole.push_back(static_cast<std::size_t>(index));
    }
}

asio::awaitable<void> ItemPump::writeRun(SmallRun& run, async::Signal* allWritten, std::int64_t& sent) {
    if (run.records.empty()) co_return;
    co_await writeMoving(run.records, allWritten);
    for (const std::size_t index : run.whole) transfer_.markSentWhole(index);
    const std::int64_t written = run.dataBytes;
    // Emptied after the data total is copied out, so the next item starts a fresh run.
    run = SmallRun{};
    transfer_.markProgress(clock_.now());
    if (written == 0) co_return;
    transfer_.addBytesWritten(written);
    sent += written;
    state_.set(sender_state::Sending{sent, total_});
}

asio::awaitable<void> ItemPump::writeMoving(protocol::RecordType type, std::span<const std::uint8_t> bytes) {
    const channel::SecureChannel::OutgoingRecord record{type, bytes};
    co_await writeMoving({&record, 1}, nullptr);
}

asio::awaitable<void> ItemPump::writeMoving(std::span<const channel::SecureChannel::OutgoingRecord> records,
                                            async::Signal* leaving) {
    for (;;) {
        (void)co_await moving_.waitUntil(isTrue);
        auto guard = co_await recordLock_.scopedLock();
        // Moving may turn false while the lock is awaited; continue drops the guard, releasing the
        // lock before waiting again.
        if (!moving_.value()) continue;
        // Completed as the records leave, not after: the receiver cannot answer Complete before they
        // have arrived, and an answer read before this point would be taken for a violation.
        if (leaving != nullptr) leaving->complete();
        co_await channel_->writeAll(records);
        co_return;
    }
}

}  // namespace twn::core::sender
