#pragma once
// The byte stream under every conversation: the handshake and the record layer read and write it,
// the sessions wrap it, and the listeners and connectors hand it out. Implementations keep the
// contract below exactly; the layers above rely on every clause of it.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <span>

namespace twn::core::channel {

class RawConnection {
public:
    /// What `read` returns once the peer has ended its output and every byte before the end was read.
    static constexpr std::int32_t END_OF_STREAM = -1;

    RawConnection() = default;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    virtual ~RawConnection() = default;

    /// Ends the connection in both directions at once and releases it, without waiting. Callable at any
    /// time, from any thread, any number of times. A waiting read or write then fails with
    /// ConnectionLostException, and so does every later write of at least one byte and every later read
    /// (an implementation that holds bytes it already received may hand those out first).
    virtual void close() noexcept = 0;

    /// Waits until at least one byte has arrived or the stream has ended, then copies what has arrived
    /// (never waiting to fill `buffer`) and returns the count, 1..size; END_OF_STREAM once the peer ended
    /// its output cleanly and everything before the end was returned, and at once on every later call.
    /// An empty `buffer` returns 0 when bytes are waiting, waits for bytes when none are, and returns
    /// END_OF_STREAM at the end. Fails with ConnectionLostException when the connection broke or was
    /// closed. Reads run one at a time in the order they began; a read cancelled while waiting loses no
    /// bytes: they go to the next read. `buffer` must stay valid until the read has returned.
    [[nodiscard]] virtual asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) = 0;

    /// Ends this side's output after every byte written before it; the peer reads those bytes, then
    /// END_OF_STREAM. Reading is not affected, and no write may follow. Takes its turn among the writes.
    virtual asio::awaitable<void> shutdownOutput() = 0;

    /// Sends `bytes` after all bytes of earlier writes and returns once the platform has taken all of
    /// them; the memory may be reused as soon as the call has returned. Writes run one at a time, in the
    /// order they began, and may overlap one read. An empty write sends nothing and succeeds even on a
    /// closed connection. Fails with ConnectionLostException when the connection broke or was closed. A
    /// write or shutdownOutput cancelled while the platform holds its bytes closes the connection.
    virtual asio::awaitable<void> write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace twn::core::channel
