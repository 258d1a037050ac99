#pragma once
// One item's bytes read ahead of the channel: while the core thread seals and writes one block, the
// next is read on the source's own threads, so reading and writing overlap and each hand-off carries
// several records instead of one. At most WINDOW blocks are held at once, read or being read.

#include "core/async/BoundedQueue.hpp"
#include "core/async/TaskScope.hpp"
#include "core/sender/ItemStream.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace twn::core::sender {

class ReadAhead {
public:
    /// Blocks read and not yet given back by the writer, at most: two let one be read while the
    /// other is written.
    static constexpr std::size_t WINDOW = 2;

    /// Starts reading the next `length` bytes of `stream` in blocks of at most `blockSize` bytes;
    /// never reads past them. `stream` must stay open until `close` has ended.
    ReadAhead(asio::any_io_executor executor, ItemStream& stream, std::int64_t length, std::size_t blockSize);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    /// `close` must have ended.
    ~ReadAhead() = default;

    /// The next bytes in order (never empty), valid until the next call or `close`; the bytes of
    /// the call before go back to the reading. Call only while some of the `length` bytes have not
    /// been given out. Throws SourceException when the source ended before them or could not be
    /// read, after every byte read before that has been given out; anything else a source throws
    /// passes unchanged.
    [[nodiscard]] asio::awaitable<std::span<const std::uint8_t>> next();

    /// Stops reading and waits for a read under way to end, so nothing touches the stream or the
    /// blocks afterwards. Does not cancel that read: the reading ends at its next block.
    [[nodiscard]] asio::awaitable<void> close();

private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::size_t length = 0;
        // Set on the block that ends the reading early; its bytes are not part of the item.
        std::exception_ptr failure;
    };

    asio::awaitable<void> readAll(std::int64_t length, std::size_t blockSize);

    ItemStream& stream_;
    async::BoundedQueue<std::vector<std::uint8_t>> empty_;
    async::BoundedQueue<Block> filled_;
    std::optional<std::vector<std::uint8_t>> lent_;
    async::TaskScope scope_;
};

}  // namespace twn::core::sender
