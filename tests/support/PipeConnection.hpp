#pragma once
// An in-memory RawConnection pair for tests: what one end writes the other reads. Each direction
// holds a bounded number of bytes, so a writer stalls while its peer does not read; faults (reset,
// failing reads or writes, short reads) are injected from the test. Test support lives in twn::test.
//
// Beyond the RawConnection contract:
// - `close` on one end: that end's reads and writes fail at once with "closed" (an end whose reads met
//   the end of the stream keeps returning END_OF_STREAM); the peer reads what was written before the
//   close, then END_OF_STREAM, and its writes fail with "connection reset by peer".
// - A write cancelled after some of its bytes went into the pipe closes its end; one cancelled before
//   that is simply withdrawn.
// - A write after `shutdownOutput` fails with "output shut down".
// Waiters are resumed by posting to their own executor, so the ends may be used from any threads.

#include "core/channel/RawConnection.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace twn::test {

class PipeConnection final : public core::channel::RawConnection {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 65536;

    /// Two connected ends; each direction buffers at most `capacity` bytes (at least 1).
    [[nodiscard]] static std::pair<std::shared_ptr<PipeConnection>, std::shared_ptr<PipeConnection>> makePair(
        std::size_t capacity = DEFAULT_CAPACITY);

    ~PipeConnection() override;

    void close() noexcept override;
    [[nodiscard]] asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override;
    asio::awaitable<void> shutdownOutput() override;
    asio::awaitable<void> write(std::span<const std::uint8_t> bytes) override;

    /// An abortive failure of the whole connection: waiting and later reads and writes on both ends fail
    /// with ConnectionLostException(`message`); bytes not yet read are dropped.
    void reset(const std::string& message = "connection reset by peer");
    /// Waiting and later reads on this end fail with ConnectionLostException(`message`), as after a
    /// receive error; the peer is not affected.
    void failReads(const std::string& message);
    /// Waiting and later writes (and shutdownOutput) on this end fail with ConnectionLostException(`message`).
    void failWrites(const std::string& message);
    /// At most `bytes` per read on this end (0: no limit), so callers meet short reads.
    void limitReadsTo(std::size_t bytes);

    /// True once `close` ran on this end.
    [[nodiscard]] bool isClosed() const;
    /// True once the peer closed its end.
    [[nodiscard]] bool isPeerClosed() const;
    /// Bytes the peer wrote that this end has not read yet.
    [[nodiscard]] std::size_t bytesWaiting() const;
    /// All bytes this end has put into the pipe so far.
    [[nodiscard]] std::size_t bytesWritten() const;

    struct Shared;

private:
    PipeConnection(std::shared_ptr<Shared> shared, int side) : shared_(std::move(shared)), side_(side) {}

    std::shared_ptr<Shared> shared_;
    int side_;
};

}  // namespace twn::test
