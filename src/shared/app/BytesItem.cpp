/*
 * Serves an in-memory byte buffer as an outbound item. Each open gives a stream that holds a
 * shared pointer to the same immutable vector and keeps its own read position, so streams neither
 * disturb each other nor depend on the item's lifetime.
 */
#include "shared/app/BytesItem.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>

namespace twn::shared::app {

namespace {

class BytesStream final : public core::sender::ItemStream {
public:
    BytesStream(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::size_t position)
        : bytes_(std::move(bytes)), position_(position) {}

    // There is nothing to release here; the bytes go when the last shared pointer to them does.
    void close() noexcept override {}

    asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
        // At or past the end, a read gives END_OF_STREAM rather than a count of zero.
        if (position_ >= bytes_->size()) co_return END_OF_STREAM;
        // One read never gives more than an int32 can count; the sender's buffers are far smaller.
        const std::size_t count = std::min({buffer.size(), bytes_->size() - position_,
                                            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())});
        // For example, with 10 bytes, position 6 and an 8-byte buffer, count is 4, the position
        // becomes 10, and the next read ends the stream.
        std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
        position_ += count;
        co_return static_cast<std::int32_t>(count);
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::size_t position_;
};

}  // namespace

BytesItem::BytesItem(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

asio::awaitable<bool> BytesItem::isUnchanged() {
    co_return true;
}

asio::awaitable<std::unique_ptr<core::sender::ItemStream>> BytesItem::open(std::int64_t offset) {
    // An offset equal to the size is allowed: its stream starts at the end and first reads
    // END_OF_STREAM. The negative check comes first because the unsigned cast would turn a
    // negative offset into a huge value.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_->size()) {
        throw std::invalid_argument("offset outside the item");
    }
    co_return std::make_unique<BytesStream>(bytes_, static_cast<std::size_t>(offset));
}

}  // namespace twn::shared::app
