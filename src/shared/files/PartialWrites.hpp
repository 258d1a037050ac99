#pragma once
// The data records of an item kept in its partial file, written on the file threads behind the
// channel: `write` hands its bytes over and returns while the write may still run, so the next
// record is read and opened while this one goes to disk. Writes run one at a time and in order;
// once one fails, none after it runs, and the failure is thrown by a later `write` or by `finish`.

#include "core/async/TaskScope.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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
    /// Waits until fewer than DEPTH writes are under way; throws the failure of an earlier one.
    asio::awaitable<void> makeRoom();
    /// A finished write's buffer, or an empty one.
    std::vector<std::uint8_t> takeSpare();
    void queue(std::vector<std::uint8_t> bytes);
    asio::awaitable<void> writeAfter(std::optional<core::async::TaskHandle<void>> previous,
                                     std::vector<std::uint8_t> bytes);

    asio::thread_pool& io_;
    Writer writer_;
    std::deque<core::async::TaskHandle<void>> queued_;
    /// Buffers of finished writes, reused: a record's worth of memory taken and given back on every
    /// write makes the allocator hand the pages back and fault them in again.
    std::vector<std::vector<std::uint8_t>> spare_;
    /// Made by the first write, on the executor of its caller.
    std::optional<core::async::TaskScope> scope_;
};

}  // namespace twn::shared::files
