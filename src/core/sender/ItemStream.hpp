#pragma once
// An open stream of one offered item's bytes, from the position it was opened at. The sender closes
// every stream it opened once it is done with it, failures included.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <span>

namespace twn::core::sender {

class ItemStream {
public:
    /// What `read` returns once the source has no more bytes.
    static constexpr std::int32_t END_OF_STREAM = -1;

    ItemStream() = default;
    ItemStream(const ItemStream&) = delete;
    ItemStream& operator=(const ItemStream&) = delete;
    virtual ~ItemStream() = default;

    /// Releases the source. Callable any number of times.
    virtual void close() noexcept = 0;

    /// Places 1..size bytes at the start of `buffer` and returns their number, or END_OF_STREAM when
    /// the source has no more bytes; never 0 while bytes remain (`buffer` is never empty). Fails with
    /// SourceException when the source can no longer be read as it was offered.
    [[nodiscard]] virtual asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace twn::core::sender
