#pragma once
// An authenticated, encrypted stream of typed records (Control, Data, Ping) over one connection, as
// a finished handshake leaves it. One task reads; any number of tasks write, each record whole and
// in the order the writers queued; close works from anywhere at any time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/channel/ConnectionReader.hpp"
#include "core/channel/Incoming.hpp"
#include "core/channel/Peer.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/channel/RecordOpener.hpp"
#include "core/channel/RecordSealer.hpp"

namespace twn::core::channel {

class SecureChannel {
public:
    using HandshakeHash = std::array<std::uint8_t, 32>;

    /// What a finished handshake hands over. The reader is the one the handshake read with, so bytes
    /// that arrived behind its last message are kept.
    struct Established {
        std::shared_ptr<RawConnection> connection;
        ConnectionReader reader;
        RecordSealer sealer;
        RecordOpener opener;
        Peer peer;
        HandshakeHash handshakeHash{};
        /// The largest Data plaintext this side accepts (the maxRecord of the Hello it sent).
        std::size_t ownMaxRecord;
        /// The largest Data plaintext the peer accepts (its Hello's maxRecord, 16384 when invalid).
        std::size_t peerMaxRecord;
    };

    /// For the handshake: the channel over an established connection. The reader must read
    /// `connection`.
    [[nodiscard]] static std::unique_ptr<SecureChannel> fromHandshake(Established established);

    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;
    /// Closes the channel and its connection.
    ~SecureChannel();

    [[nodiscard]] const Peer& peer() const { return peer_; }
    [[nodiscard]] const HandshakeHash& handshakeHash() const { return handshakeHash_; }
    [[nodiscard]] std::size_t peerMaxRecord() const { return peerMaxRecord_; }
    [[nodiscard]] std::size_t ownMaxRecord() const { return ownMaxRecord_; }

    /// Writes one Control record. A plaintext outside 2..262144 bytes throws
    /// std::invalid_argument("control message size out of bounds") before anything else.
    [[nodiscard]] asio::awaitable<void> writeControl(std::span<const std::uint8_t> plaintext);
    /// Writes one Data record of the `length` bytes of `bytes` from `offset`. A length outside
    /// 1..peerMaxRecord or a range outside `bytes` throws std::invalid_argument("data record out of bounds").
    [[nodiscard]] asio::awaitable<void> writeData(std::span<const std::uint8_t> bytes, std::size_t offset,
                                                  std::size_t length);
    /// Writes one Ping record (empty plaintext).
    [[nodiscard]] asio::awaitable<void> writePing();

    /// A Control or Data record for `writeAll`.
    struct OutgoingRecord {
        protocol::RecordType type;
        std::span<const std::uint8_t> plaintext;
    };
    /// Writes the records in order with one write to the connection, so a run of small records costs
    /// one system call and one wake-up of the peer instead of one each. Each is bounded as writeControl
    /// or writeData bounds it, all before anything is written; other types throw
    /// std::invalid_argument("record type not writable in a batch").
    [[nodiscard]] asio::awaitable<void> writeAll(std::span<const OutgoingRecord> records);
    // Every write returns once its whole record was handed to the connection; the caller's bytes must
    // stay valid until then. Argument errors are thrown by the call itself. A write fails with
    // ConnectionLostException "channel is closed", "output is shut down" or "record limit reached"
    // (which closes the channel); any failure once the record's counter was used closes the channel.

    /// The next record, or the end of the input: EndOfStream (the channel stays open) or ConnectionLost
    /// (the channel has been closed), returned again by every later read. A second read while one runs
    /// throws std::logic_error("read() is for one coroutine at a time"). A cancelled read loses nothing:
    /// the next read continues the same record.
    [[nodiscard]] asio::awaitable<Incoming> read();

    /// Hands back the bytes of a record that an earlier read returned (or any buffer), once the caller
    /// is done with them: the next record's body is read into them instead of a new buffer, also by a
    /// read that runs already and has not begun its body. Of two buffers the larger is kept. Any thread.
    void recycle(std::vector<std::uint8_t> bytes);

    /// Ends this side's output after every record written before it; later writes fail. A second call
    /// does nothing. Throws ConnectionLostException("channel is closed") on a closed channel.
    [[nodiscard]] asio::awaitable<void> shutdownOutput();

    /// Closes the channel and its connection at once, ending any read or write waiting on it. Never
    /// waits; callable from any thread at any time.
    void close() noexcept;

    [[nodiscard]] bool isClosed() const;
    /// True once a read has returned EndOfStream or ConnectionLost, or the channel was closed: the
    /// peer can send nothing more on it. Any thread.
    [[nodiscard]] bool inputEnded() const;

    /// The channel's connection, locks and buffers. Each operation holds it while it runs, not the
    /// channel, so the channel may be destroyed while a read or write waits (the destructor closes
    /// the connection, which ends the wait).
    struct State;

private:
    explicit SecureChannel(Established established);

    static void checkControl(std::span<const std::uint8_t> plaintext);
    void checkData(std::size_t length) const;
    asio::awaitable<void> writeOne(protocol::RecordType type, std::span<const std::uint8_t> plaintext);

    std::shared_ptr<State> state_;
    Peer peer_;
    HandshakeHash handshakeHash_;
    std::size_t ownMaxRecord_;
    std::size_t peerMaxRecord_;
};

}  // namespace twn::core::channel
