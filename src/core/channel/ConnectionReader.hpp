#pragma once
// The buffered reader through which every byte of a connection is read, from the first preamble
// byte of the handshake to the last record of the channel, so nothing read ahead is ever lost.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/channel/RawConnection.hpp"

namespace twn::core::channel {

class ConnectionReader {
public:
    /// The buffer size of every reader the handshake makes.
    static constexpr std::size_t BUFFER_SIZE = 16384;

    explicit ConnectionReader(std::shared_ptr<RawConnection> connection, std::size_t bufferSize = BUFFER_SIZE);

    ConnectionReader(ConnectionReader&&) noexcept = default;
    ConnectionReader& operator=(ConnectionReader&&) noexcept = default;

    /// Hands out up to destination.size() bytes and returns their number (at least 1 for a non-empty
    /// destination), or RawConnection::END_OF_STREAM once the stream has ended. A destination at least
    /// as large as the buffer is read straight from the connection when nothing is buffered.
    /// Fails with ConnectionLostException as the connection does; a cancelled call loses no bytes.
    [[nodiscard]] asio::awaitable<std::int32_t> readSome(std::span<std::uint8_t> destination);
    /// Like `readSome`, but never reads ahead: once the buffer is empty, the connection fills
    /// `destination` itself, however small.
    [[nodiscard]] asio::awaitable<std::int32_t> readThrough(std::span<std::uint8_t> destination);
    /// Fills the whole destination and returns true; returns false when the stream ended before the
    /// first byte; throws ConnectionLostException("stream ended inside a message") when it ended later.
    [[nodiscard]] asio::awaitable<bool> readFully(std::span<std::uint8_t> destination);

    [[nodiscard]] const std::shared_ptr<RawConnection>& connection() const { return connection_; }
    /// Bytes read from the connection and not handed out yet.
    [[nodiscard]] std::size_t buffered() const { return limit_ - position_; }

private:
    std::int32_t takeBuffered(std::span<std::uint8_t> destination);

    std::shared_ptr<RawConnection> connection_;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace twn::core::channel
