/*
 * Reads a connection through one fixed buffer, where position_ and limit_ mark the bytes read but
 * not yet handed out. readSome refills the buffer only once it is drained and then serves from it.
 * readThrough passes a drained buffer's read straight to the connection. readFully loops readSome
 * until the destination is full. Because all three share that pair, any mix of calls hands out
 * each byte once, in order.
 */
#include "core/channel/ConnectionReader.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/channel/ConnectionLostException.hpp"

namespace twn::core::channel {

ConnectionReader::ConnectionReader(std::shared_ptr<RawConnection> connection, std::size_t bufferSize)
    : connection_(std::move(connection)), buffer_(bufferSize) {
    if (!connection_) throw std::invalid_argument("connection is required");
    if (bufferSize == 0) throw std::invalid_argument("buffer size must be positive");
}

asio::awaitable<std::int32_t> ConnectionReader::readSome(std::span<std::uint8_t> destination) {
    if (position_ == limit_) {
        // A large destination bypasses the buffer; position_ and limit_ stay equal, so the next
        // call still sees it as drained.
        if (destination.size() >= buffer_.size()) {
            co_return co_await connection_->read(destination);
        }
        const std::int32_t count = co_await connection_->read(buffer_);
        // position_ and limit_ change only after a read succeeds, so an end of stream, a failure
        // or a cancel leaves the buffer state as it was.
        if (count == RawConnection::END_OF_STREAM) co_return RawConnection::END_OF_STREAM;
        position_ = 0;
        limit_ = static_cast<std::size_t>(count);
    }
    co_return takeBuffered(destination);
}

asio::awaitable<std::int32_t> ConnectionReader::readThrough(std::span<std::uint8_t> destination) {
    if (position_ == limit_) co_return co_await connection_->read(destination);
    co_return takeBuffered(destination);
}

std::int32_t ConnectionReader::takeBuffered(std::span<std::uint8_t> destination) {
    const std::size_t n = std::min(destination.size(), limit_ - position_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(position_), n, destination.begin());
    position_ += n;
    return static_cast<std::int32_t>(n);
}

asio::awaitable<bool> ConnectionReader::readFully(std::span<std::uint8_t> destination) {
    std::size_t filled = 0;
    while (filled < destination.size()) {
        const std::int32_t count = co_await readSome(destination.subspan(filled));
        if (count == RawConnection::END_OF_STREAM) {
            // For a 2-byte length, an end with 0 bytes filled is a clean end; after 1 byte it is a
            // broken message.
            if (filled == 0) co_return false;
            throw ConnectionLostException("stream ended inside a message");
        }
        filled += static_cast<std::size_t>(count);
    }
    co_return true;
}

}  // namespace twn::core::channel
