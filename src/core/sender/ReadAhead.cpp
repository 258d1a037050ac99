#include "core/sender/ReadAhead.hpp"

#include "core/async/Cancellation.hpp"
#include "core/sender/SourceException.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace twn::core::sender {

ReadAhead::ReadAhead(asio::any_io_executor executor, ItemStream& stream, std::int64_t length, std::size_t blockSize)
    : stream_(stream), empty_(WINDOW, {}), filled_(WINDOW, {}), scope_(std::move(executor)) {
    if (blockSize == 0) throw std::invalid_argument("a block of no bytes");
    // Each block's memory is taken on its first read, so a small item never holds a second one.
    for (std::size_t i = 0; i < WINDOW; ++i) (void)empty_.tryPush({});
    (void)scope_.launch(readAll(length, blockSize));
}

asio::awaitable<std::span<const std::uint8_t>> ReadAhead::next() {
    if (lent_) {
        (void)empty_.tryPush(std::move(*lent_));
        lent_.reset();
    }
    std::optional<Block> block = co_await filled_.pop();
    if (!block) throw std::logic_error("read ahead after close");
    if (block->failure) std::rethrow_exception(block->failure);
    lent_ = std::move(block->bytes);
    co_return std::span<const std::uint8_t>(lent_->data(), block->length);
}

asio::awaitable<void> ReadAhead::close() {
    // A closed queue of empty blocks ends the reading at its next block; the read under way is
    // waited for rather than cancelled, since its bytes land in a block this object owns.
    empty_.close();
    co_await scope_.join();
    filled_.close();
}

asio::awaitable<void> ReadAhead::readAll(std::int64_t length, std::size_t blockSize) {
    std::int64_t left = length;
    while (left > 0) {
        std::optional<std::vector<std::uint8_t>> empty = co_await empty_.pop();
        if (!empty) co_return;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(blockSize)));
        Block block{std::move(*empty), 0, nullptr};
        if (block.bytes.size() < want) block.bytes.resize(want);
        try {
            const std::int32_t count = co_await stream_.read(std::span(block.bytes.data(), want));
            if (count <= 0) throw SourceException("the source ended before its offered size");
            // A source that hands back more than asked for cannot make us send beyond the item.
            block.length = std::min(static_cast<std::size_t>(count), want);
        } catch (...) {
            async::rethrowIfCancellation();
            block.failure = std::current_exception();
        }
        left -= static_cast<std::int64_t>(block.length);
        const bool ended = block.failure != nullptr;
        // Never refused: the blocks in the queue and those lent or being read are WINDOW at most.
        (void)filled_.tryPush(std::move(block));
        if (ended) co_return;
    }
}

}  // namespace twn::core::sender
