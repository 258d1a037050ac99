#include "core/channel/SecureChannel.hpp"

#include <atomic>
#include <optional>
#include <stdexcept>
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

struct SecureChannel::State {
    State(std::shared_ptr<RawConnection> connection, ConnectionReader reader, RecordSealer sealer, RecordOpener opener,
          std::int32_t ownMaxRecord)
        : connection(std::move(connection)),
          reader(std::move(reader)),
          sealer(std::move(sealer)),
          opener(std::move(opener)),
          ownMaxRecord(ownMaxRecord) {}

    void close() noexcept {
        closed.store(true);
        connection->close();
    }

    /// Closes the channel and makes `reason` the final answer of every read; under readLock.
    Incoming lose(Reason reason) {
        close();
        terminal = incoming::ConnectionLost{reason};
        return *terminal;
    }

    const std::shared_ptr<RawConnection> connection;
    ConnectionReader reader;
    RecordSealer sealer;
    RecordOpener opener;
    const std::int32_t ownMaxRecord;

    std::atomic<bool> closed{false};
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
    // A record's bytes that the reader handed back: the next body is read into them, so a stream of
    // large records neither allocates nor clears a buffer for each.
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

asio::awaitable<void> writeRecord(std::shared_ptr<State> state, RecordType type,
                                  std::span<const std::uint8_t> plaintext) {
    auto lock = state->writeLock.tryScopedLock();
    if (!lock.ownsLock()) lock = co_await state->writeLock.scopedLock();
    if (state->closed.load()) throw ConnectionLostException("channel is closed");
    if (state->outputShut) throw ConnectionLostException("output is shut down");
    if (state->sealer.counter() >= RecordSealer::COUNTER_LIMIT) {
        state->close();
        throw ConnectionLostException("record limit reached");
    }
    const std::size_t size = RecordSealer::recordSize(plaintext.size());
    if (size > state->sendCapacity) {
        state->sendBuffer.reset();
        state->sendBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        state->sendCapacity = size;
    }
    const std::span<std::uint8_t> record(state->sendBuffer.get(), size);
    CloseUnlessFinished closeOnFailure(*state);
    state->sealer.seal(type, plaintext, record);
    co_await state->connection->write(record);
    closeOnFailure.finished();
}

asio::awaitable<Incoming> readRecord(State& state) {
    // A cancellation propagates from here with the header, body and fill counts as they are, so the
    // next read continues the same record.
    bool broken = false;
    try {
        while (state.headerFilled < state.header.size()) {
            const auto rest = std::span(state.header).subspan(state.headerFilled);
            // Straight from the connection: going through the reader's buffer would pull part of the
            // body along, only to copy it again.
            const std::int32_t count = co_await state.reader.readThrough(rest);
            if (count == RawConnection::END_OF_STREAM) {
                if (state.headerFilled > 0) co_return state.lose(Reason::Broken);
                Incoming ended = incoming::EndOfStream{};
                co_return ended;
            }
            state.headerFilled += static_cast<std::size_t>(count);
        }
        if (!state.body) {
            const auto header = protocol::RecordHeader::decode(state.header, state.ownMaxRecord);
            if (!header) co_return state.lose(Reason::BadHeader);
            // Growing the spare buffer clears only the bytes it did not hold yet.
            state.body.emplace(std::move(state.spare));
            state.spare = {};
            state.body->resize(static_cast<std::size_t>(header->ciphertextLength()));
            state.bodyFilled = 0;
        }
        while (state.bodyFilled < state.body->size()) {
            const auto rest = std::span(*state.body).subspan(state.bodyFilled);
            const std::int32_t count = co_await state.reader.readSome(rest);
            if (count == RawConnection::END_OF_STREAM) co_return state.lose(Reason::Broken);
            state.bodyFilled += static_cast<std::size_t>(count);
        }
    } catch (const ConnectionLostException&) {
        broken = true;
    }
    if (broken) co_return state.lose(Reason::Broken);

    if (state.opener.counter() >= RecordSealer::COUNTER_LIMIT) co_return state.lose(Reason::RecordLimit);
    if (!state.opener.open(state.header, *state.body)) co_return state.lose(Reason::FailedToOpen);
    std::vector<std::uint8_t> plaintext = std::move(*state.body);
    state.body.reset();
    state.headerFilled = 0;
    // The header decoded before the body was read, so its type byte is a known code.
    Incoming record = incoming::Ping{};
    switch (static_cast<RecordType>(state.header[0])) {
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

asio::awaitable<Incoming> readOn(std::shared_ptr<State> state) {
    auto lock = state->readLock.tryScopedLock();
    if (!lock.ownsLock()) throw std::logic_error("read() is for one coroutine at a time");
    if (state->terminal) co_return *state->terminal;
    if (state->closed.load()) co_return state->lose(Reason::Broken);
    Incoming next = co_await readRecord(*state);
    if (std::holds_alternative<incoming::EndOfStream>(next) || std::holds_alternative<incoming::ConnectionLost>(next)) {
        state->terminal = next;
    }
    co_return next;
}

asio::awaitable<void> shutdownOn(std::shared_ptr<State> state) {
    auto lock = co_await state->writeLock.scopedLock();
    if (state->closed.load()) throw ConnectionLostException("channel is closed");
    if (state->outputShut) co_return;
    state->outputShut = true;
    co_await state->connection->shutdownOutput();
}

}  // namespace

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

asio::awaitable<void> SecureChannel::writeControl(std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() < MIN_CONTROL_PLAINTEXT ||
        plaintext.size() > static_cast<std::size_t>(ProtocolLimits::MAX_CONTROL_PLAINTEXT)) {
        throw std::invalid_argument("control message size out of bounds");
    }
    return writeRecord(state_, RecordType::Control, plaintext);
}

asio::awaitable<void> SecureChannel::writeData(std::span<const std::uint8_t> bytes, std::size_t offset,
                                               std::size_t length) {
    if (length < 1 || length > static_cast<std::size_t>(peerMaxRecord_) || offset > bytes.size() ||
        length > bytes.size() - offset) {
        throw std::invalid_argument("data record out of bounds");
    }
    return writeRecord(state_, RecordType::Data, bytes.subspan(offset, length));
}

asio::awaitable<void> SecureChannel::writePing() {
    return writeRecord(state_, RecordType::Ping, {});
}

asio::awaitable<Incoming> SecureChannel::read() {
    return readOn(state_);
}

asio::awaitable<void> SecureChannel::shutdownOutput() {
    return shutdownOn(state_);
}

void SecureChannel::recycle(std::vector<std::uint8_t> bytes) {
    // Only between reads: a read that runs owns the record buffers.
    const auto lock = state_->readLock.tryScopedLock();
    if (lock.ownsLock() && bytes.capacity() > state_->spare.capacity()) state_->spare = std::move(bytes);
}

void SecureChannel::close() noexcept {
    state_->close();
}

bool SecureChannel::isClosed() const {
    return state_->closed.load();
}

}  // namespace twn::core::channel
