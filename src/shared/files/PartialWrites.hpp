#pragma once
// The data records of an item kept in its partial file, written on the file threads behind the
// channel: `write` hands its bytes over and returns while the write may still run, so the next
// record is read and opened while this one goes to disk. Writes run one at a time and in order;
// once one fails, none after it runs, and the failure is thrown by a later `write` or by `finish`.
//
// One file thread at a time drains the queue and takes the next record itself as soon as one is
// done: a stream of records costs neither a wake-up of a file thread nor a turn of the caller's
// executor per record.

#include "core/async/Signal.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace twn::shared::files {

class PartialWrites {
public:
    /// Writes under way or waiting, at most, when `write` returns: one on disk, one queued.
    static constexpr std::size_t DEPTH = 2;
    /// Writes bytes where they belong; runs on an `io` thread, one call at a time.
    using Writer = std::function<void(std::span<const std::uint8_t>)>;

    /// `io` must outlive this.
    PartialWrites(asio::thread_pool& io, Writer writer);
    PartialWrites(const PartialWrites&) = delete;
    PartialWrites& operator=(const PartialWrites&) = delete;
    /// `close` must have ended.
    ~PartialWrites() = default;

    /// Queues a copy of `bytes` and waits only while DEPTH writes are under way. Throws the failure
    /// of an earlier write (this one is then not written). `bytes` must stay valid until the call
    /// has finished.
    [[nodiscard]] asio::awaitable<void> write(std::span<const std::uint8_t> bytes);
    /// As `write`, queuing `bytes` itself instead of a copy; `bytes` comes back holding the buffer
    /// of a finished write, or nothing. When it throws, `bytes` is as it was.
    [[nodiscard]] asio::awaitable<void> writeBuffer(std::vector<std::uint8_t>& bytes);
    /// Waits for every queued write; throws the first failure.
    [[nodiscard]] asio::awaitable<void> finish();
    /// Waits for every queued write, failures dropped: for ending, when nothing more is written.
    [[nodiscard]] asio::awaitable<void> close();

private:
    /// What the file thread shares with the caller, under `mutex`.
    struct Queue {
        std::mutex mutex;
        std::deque<std::vector<std::uint8_t>> waiting;
        /// A file thread drains `waiting`, or has been asked to.
        bool draining = false;
        /// The draining thread holds a record taken from `waiting` and not yet written.
        bool writing = false;
        std::exception_ptr failure;
        /// Buffers of finished writes, reused: a record's worth of memory taken and given back on
        /// every write makes the allocator hand the pages back and fault them in again.
        std::vector<std::vector<std::uint8_t>> spare;
        /// Completed when a write ends, for a caller that waits for room or for the end.
        std::shared_ptr<core::async::Signal> ended;
    };

    /// Waits until `done` holds under the queue's lock; `done` may throw.
    template <class Done>
    asio::awaitable<void> waitUntil(Done done);
    /// Waits for room; throws the failure of an earlier write.
    asio::awaitable<void> makeRoom();
    /// Queues `bytes` (room was made) and starts a file thread on the queue unless one drains it.
    std::vector<std::uint8_t> queue(std::vector<std::uint8_t> bytes);
    /// Runs on a file thread: writes what is queued, in order, until nothing is.
    void drain();

    asio::thread_pool& io_;
    Writer writer_;
    Queue queue_;
};

}  // namespace twn::shared::files
