#include "core/channel/SecureChannel.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/async/AsyncMutex.hpp"

#include "core/channel/ConnectionLostException.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "core/protocol/RecordHeader.hpp"
#include "core/protocol/RecordType.hpp"

namespace twn::core::channel {

namespace {

using protocol::ProtocolLimits;
using protocol::RecordType;
using Reason = incoming::ConnectionLost::Reason;

constexpr std::size_t MIN_CONTROL_PLAINTEXT = 2;

}  // namespace

// The state keeps itself alive while a read or write of it is in flight, the exception to the
// rule that a task's owner outlives it: every operation holds the state (`self`) for as long as it
// runs, so the channel may be destroyed while one waits. Its destructor closes the connection, which
// ends the wait, and the operation finishes on the state it still holds.
struct SecureChannel::State : std::enable_shared_from_this<State> {
    State(std::shared_ptr<RawConnection> connection, ConnectionReader reader, RecordSealer sealer, RecordOpener opener,
          std::size_t ownMaxRecord)
        : connection(std::move(connection)),
          reader(std::move(reader)),
          sealer(std::move(sealer)),
          opener(std::move(opener)),
          ownMaxRecord(ownMaxRecord) {}

    void close() noexcept {
        closed.store(true);
        inputEnded.store(true);
        connection->close();
    }

    /// Closes the channel and makes `reason` the final answer of every read; under readLock.
    Incoming lose(Reason reason) {
        close();
        terminal = incoming::ConnectionLost{reason};
        return *terminal;
    }

    asio::awaitable<void> writeRecords(std::span<const SecureChannel::OutgoingRecord> records);
    asio::awaitable<Incoming> read();
    asio::awaitable<Incoming> readRecord();
    asio::awaitable<void> shutdownOutput();

    const std::shared_ptr<RawConnection> connection;
    ConnectionReader reader;
    RecordSealer sealer;
    RecordOpener opener;
    const std::size_t ownMaxRecord;

    std::atomic<bool> closed{false};
    // Set with `terminal` (or on close): read by other threads that ask whether the peer is gone.
    std::atomic<bool> inputEnded{false};
    async::AsyncMutex writeLock;
    async::AsyncMutex readLock;

    // Under writeLock. The record buffer is kept between writes so that a stream of large records
    // does not allocate and clear one for each.
    bool outputShut = false;
    std::unique_ptr<std::uint8_t[]> sendBuffer;
    std::size_t sendCapacity = 0;

    // Under readLock: the record being read, kept across a cancelled read.
    std::optional<Incoming> terminal;
    std::array<std::uint8_t, protocol::RecordHeader::SIZE> header{};
    std::size_t headerFilled = 0;
    std::optional<std::vector<std::uint8_t>> body;
    std::size_t bodyFilled = 0;
    // Whether the last record's body fitted the reader's buffer: the next header is then read through
    // that buffer, which takes the records that follow along in the same call.
    bool smallRecords = false;
    // A record's bytes that the reader handed back: the next body is read into them, so a stream of
    // large records neither allocates nor clears a buffer for each. Under spareLock, not readLock:
    // the reader hands them back while the next read already waits for its record.
    std::mutex spareLock;
    std::vector<std::uint8_t> spare;
};

namespace {

using State = SecureChannel::State;

/// Closes the channel when a record write ends in any other way than complete (failure,
/// cancellation, or destruction of the suspended writer): once its counter value is used, a record
/// that did not fully reach the connection leaves the stream unusable.
class CloseUnlessFinished {
public:
    explicit CloseUnlessFinished(State& state) : state_(&state) {}
    CloseUnlessFinished(const CloseUnlessFinished&) = delete;
    CloseUnlessFinished& operator=(const CloseUnlessFinished&) = delete;
    ~CloseUnlessFinished() {
        if (state_ != nullptr) state_->close();
    }
    void finished() { state_ = nullptr; }

private:
    State* state_;
};

}  // namespace

asio::awaitable<void> State::writeRecords(std::span<const SecureChannel::OutgoingRecord> records) {
    const auto self = shared_from_this();
    auto lock = writeLock.tryScopedLock();
    if (!lock.ownsLock()) lock = co_await writeLock.scopedLock();
    if (closed.load()) throw ConnectionLostException("channel is closed");
    if (outputShut) throw ConnectionLostException("output is shut down");
    if (RecordSealer::COUNTER_LIMIT - sealer.counter() < records.size()) {
        close();
        throw ConnectionLostException("record limit reached");
    }
    std::size_t size = 0;
    for (const auto& record : records) size += RecordSealer::recordSize(record.plaintext.size());
    if (size > sendCapacity) {
        sendBuffer.reset();
        sendBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        sendCapacity = size;
    }
    CloseUnlessFinished closeOnFailure(*this);
    std::size_t at = 0;
    for (const auto& record : records) {
        const std::size_t length = RecordSealer::recordSize(record.plaintext.size());
        sealer.seal(record.type, record.plaintext, {sendBuffer.get() + at, length});
        at += length;
    }
    co_await connection->write({sendBuffer.get(), size});
    closeOnFailure.finished();
}

asio::awaitable<Incoming> State::readRecord() {
    // A cancellation propagates from here with the header, body and fill counts as they are, so the
    // next read continues the same record.
    bool broken = false;
    try {
        while (headerFilled < header.size()) {
            const auto rest = std::span(header).subspan(headerFilled);
            // After a large record, straight from the connection: going through the reader's buffer
            // would pull part of a large body along, only to copy it again. After a small one, through
            // the buffer: a run of small records then costs a system call per buffer, not two a record.
            const std::int32_t count =
                smallRecords ? co_await reader.readSome(rest) : co_await reader.readThrough(rest);
            if (count == RawConnection::END_OF_STREAM) {
                if (headerFilled > 0) co_return lose(Reason::Broken);
                Incoming ended = incoming::EndOfStream{};
                co_return ended;
            }
            headerFilled += static_cast<std::size_t>(count);
        }
        if (!body) {
            const auto decoded = protocol::RecordHeader::decode(header, static_cast<std::int32_t>(ownMaxRecord));
            if (!decoded) co_return lose(Reason::BadHeader);
            // Growing the spare buffer clears only the bytes it did not hold yet.
            {
                const std::scoped_lock taking(spareLock);
                body.emplace(std::exchange(spare, {}));
            }
            body->resize(static_cast<std::size_t>(decoded->ciphertextLength()));
            bodyFilled = 0;
            smallRecords = body->size() < ConnectionReader::BUFFER_SIZE;
        }
        while (bodyFilled < body->size()) {
            const auto rest = std::span(*body).subspan(bodyFilled);
            const std::int32_t count = co_await reader.readSome(rest);
            if (count == RawConnection::END_OF_STREAM) co_return lose(Reason::Broken);
            bodyFilled += static_cast<std::size_t>(count);
        }
    } catch (const ConnectionLostException&) {
        broken = true;
    }
    if (broken) co_return lose(Reason::Broken);

    if (opener.counter() >= RecordSealer::COUNTER_LIMIT) co_return lose(Reason::RecordLimit);
    if (!opener.open(header, *body)) co_return lose(Reason::FailedToOpen);
    std::vector<std::uint8_t> plaintext = std::move(*body);
    body.reset();
    headerFilled = 0;
    // The header decoded before the body was read, so its type byte is a known code.
    Incoming record = incoming::Ping{};
    switch (static_cast<RecordType>(header[0])) {
        case RecordType::Control:
            record = incoming::Control{std::move(plaintext)};
            break;
        case RecordType::Data:
            record = incoming::Data{std::move(plaintext)};
            break;
        case RecordType::Ping:
            break;
    }
    co_return record;
}

asio::awaitable<Incoming> State::read() {
    const auto self = shared_from_this();
    auto lock = readLock.tryScopedLock();
    if (!lock.ownsLock()) throw std::logic_error("read() is for one coroutine at a time");
    if (terminal) co_return *terminal;
    if (closed.load()) co_return lose(Reason::Broken);
    Incoming next = co_await readRecord();
    if (std::holds_alternative<incoming::EndOfStream>(next) || std::holds_alternative<incoming::ConnectionLost>(next)) {
        terminal = next;
        inputEnded.store(true);
    }
    co_return next;
}

asio::awaitable<void> State::shutdownOutput() {
    const auto self = shared_from_this();
    auto lock = writeLock.tryScopedLock();
    if (!lock.ownsLock()) lock = co_await writeLock.scopedLock();
    if (closed.load()) throw ConnectionLostException("channel is closed");
    if (outputShut) co_return;
    outputShut = true;
    co_await connection->shutdownOutput();
}

std::unique_ptr<SecureChannel> SecureChannel::fromHandshake(Established established) {
    return std::unique_ptr<SecureChannel>(new SecureChannel(std::move(established)));
}

SecureChannel::SecureChannel(Established established)
    : peer_(std::move(established.peer)),
      handshakeHash_(established.handshakeHash),
      ownMaxRecord_(established.ownMaxRecord),
      peerMaxRecord_(established.peerMaxRecord) {
    if (!established.connection || established.reader.connection() != established.connection) {
        throw std::invalid_argument("the reader must read the channel's connection");
    }
    state_ = std::make_shared<State>(std::move(established.connection), std::move(established.reader),
                                     std::move(established.sealer), std::move(established.opener), ownMaxRecord_);
}

SecureChannel::~SecureChannel() {
    close();
}

void SecureChannel::checkControl(std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() < MIN_CONTROL_PLAINTEXT ||
        plaintext.size() > static_cast<std::size_t>(ProtocolLimits::MAX_CONTROL_PLAINTEXT)) {
        throw std::invalid_argument("control message size out of bounds");
    }
}

void SecureChannel::checkData(std::size_t length) const {
    if (length < 1 || length > peerMaxRecord_) throw std::invalid_argument("data record out of bounds");
}

asio::awaitable<void> SecureChannel::writeControl(std::span<const std::uint8_t> plaintext) {
    checkControl(plaintext);
    return writeOne(RecordType::Control, plaintext);
}

asio::awaitable<void> SecureChannel::writeData(std::span<const std::uint8_t> bytes, std::size_t offset,
                                               std::size_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) {
        throw std::invalid_argument("data record out of bounds");
    }
    checkData(length);
    return writeOne(RecordType::Data, bytes.subspan(offset, length));
}

asio::awaitable<void> SecureChannel::writePing() {
    return writeOne(RecordType::Ping, {});
}

asio::awaitable<void> SecureChannel::writeAll(std::span<const OutgoingRecord> records) {
    for (const OutgoingRecord& record : records) {
        if (record.type == RecordType::Control) {
            checkControl(record.plaintext);
        } else if (record.type == RecordType::Data) {
            checkData(record.plaintext.size());
        } else {
            throw std::invalid_argument("record type not writable in a batch");
        }
    }
    return state_->writeRecords(records);
}

asio::awaitable<void> SecureChannel::writeOne(RecordType type, std::span<const std::uint8_t> plaintext) {
    const OutgoingRecord record{type, plaintext};
    // The state copies nothing from `record` after its first suspension but keeps the span it was
    // given: the coroutine frame holds this copy until the write ends.
    co_await state_->writeRecords({&record, 1});
}

asio::awaitable<Incoming> SecureChannel::read() {
    return state_->read();
}

asio::awaitable<void> SecureChannel::shutdownOutput() {
    return state_->shutdownOutput();
}

void SecureChannel::recycle(std::vector<std::uint8_t> bytes) {
    const std::scoped_lock keeping(state_->spareLock);
    if (bytes.capacity() > state_->spare.capacity()) state_->spare = std::move(bytes);
}

void SecureChannel::close() noexcept {
    state_->close();
}

bool SecureChannel::isClosed() const {
    return state_->closed.load();
}

bool SecureChannel::inputEnded() const {
    return state_->inputEnded.load();
}

}  // namespace twn::core::channel
