#include "core/channel/SecureChannel.hpp"

#include <stdexcept>

#include "core/channel/ConnectionLostException.hpp"
#include "core/protocol/ProtocolLimits.hpp"

namespace twn::core::channel {

namespace {

using protocol::ProtocolLimits;
using protocol::RecordType;
using Reason = incoming::ConnectionLost::Reason;

constexpr std::size_t MIN_CONTROL_PLAINTEXT = 2;

}  // namespace

/// Closes the channel when a record write ends in any other way than complete (failure,
/// cancellation, or destruction of the suspended writer): once its counter value is used, a record
/// that did not fully reach the connection leaves the stream unusable.
class SecureChannel::CloseUnlessFinished {
public:
    explicit CloseUnlessFinished(SecureChannel& channel) : channel_(&channel) {}
    CloseUnlessFinished(const CloseUnlessFinished&) = delete;
    CloseUnlessFinished& operator=(const CloseUnlessFinished&) = delete;
    ~CloseUnlessFinished() {
        if (channel_ != nullptr) channel_->close();
    }
    void finished() { channel_ = nullptr; }

private:
    SecureChannel* channel_;
};

std::unique_ptr<SecureChannel> SecureChannel::fromHandshake(Established established) {
    return std::unique_ptr<SecureChannel>(new SecureChannel(std::move(established)));
}

SecureChannel::SecureChannel(Established established)
    : connection_(std::move(established.connection)),
      reader_(std::move(established.reader)),
      sealer_(std::move(established.sealer)),
      opener_(std::move(established.opener)),
      peer_(std::move(established.peer)),
      handshakeHash_(established.handshakeHash),
      ownMaxRecord_(established.ownMaxRecord),
      peerMaxRecord_(established.peerMaxRecord) {
    if (!connection_ || reader_.connection() != connection_) {
        throw std::invalid_argument("the reader must read the channel's connection");
    }
}

SecureChannel::~SecureChannel() {
    close();
}

asio::awaitable<void> SecureChannel::writeControl(std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() < MIN_CONTROL_PLAINTEXT ||
        plaintext.size() > static_cast<std::size_t>(ProtocolLimits::MAX_CONTROL_PLAINTEXT)) {
        throw std::invalid_argument("control message size out of bounds");
    }
    co_await writeRecord(RecordType::Control, plaintext);
}

asio::awaitable<void> SecureChannel::writeData(std::span<const std::uint8_t> bytes, std::size_t offset,
                                               std::size_t length) {
    if (length < 1 || length > static_cast<std::size_t>(peerMaxRecord_) || offset > bytes.size() ||
        length > bytes.size() - offset) {
        throw std::invalid_argument("data record out of bounds");
    }
    co_await writeRecord(RecordType::Data, bytes.subspan(offset, length));
}

asio::awaitable<void> SecureChannel::writePing() {
    const std::span<const std::uint8_t> empty;
    co_await writeRecord(RecordType::Ping, empty);
}

asio::awaitable<void> SecureChannel::writeRecord(RecordType type, std::span<const std::uint8_t> plaintext) {
    auto lock = co_await writeLock_.scopedLock();
    if (closed_.load()) throw ConnectionLostException("channel is closed");
    if (outputShut_) throw ConnectionLostException("output is shut down");
    if (sealer_.counter() >= RecordSealer::COUNTER_LIMIT) {
        close();
        throw ConnectionLostException("record limit reached");
    }
    const std::size_t size = RecordSealer::recordSize(plaintext.size());
    if (size > sendCapacity_) {
        sendBuffer_.reset();
        sendBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        sendCapacity_ = size;
    }
    const std::span<std::uint8_t> record(sendBuffer_.get(), size);
    CloseUnlessFinished closeOnFailure(*this);
    sealer_.seal(type, plaintext, record);
    co_await connection_->write(record);
    closeOnFailure.finished();
}

asio::awaitable<Incoming> SecureChannel::read() {
    auto lock = readLock_.tryScopedLock();
    if (!lock.ownsLock()) throw std::logic_error("read() is for one coroutine at a time");
    if (terminal_) co_return *terminal_;
    if (closed_.load()) co_return lose(Reason::Broken);
    Incoming next = co_await readRecord();
    if (std::holds_alternative<incoming::EndOfStream>(next) || std::holds_alternative<incoming::ConnectionLost>(next)) {
        terminal_ = next;
    }
    co_return next;
}

asio::awaitable<Incoming> SecureChannel::readRecord() {
    // A cancellation propagates from here with the header, body and fill counts as they are, so the
    // next read continues the same record.
    bool broken = false;
    try {
        while (headerFilled_ < header_.size()) {
            const std::int32_t count = co_await reader_.readSome(std::span(header_).subspan(headerFilled_));
            if (count == RawConnection::END_OF_STREAM) {
                if (headerFilled_ > 0) co_return lose(Reason::Broken);
                Incoming ended = incoming::EndOfStream{};
                co_return ended;
            }
            headerFilled_ += static_cast<std::size_t>(count);
        }
        if (!body_) {
            const auto header = protocol::RecordHeader::decode(header_, ownMaxRecord_);
            if (!header) co_return lose(Reason::BadHeader);
            body_.emplace(static_cast<std::size_t>(header->ciphertextLength()));
            bodyFilled_ = 0;
        }
        while (bodyFilled_ < body_->size()) {
            const std::int32_t count = co_await reader_.readSome(std::span(*body_).subspan(bodyFilled_));
            if (count == RawConnection::END_OF_STREAM) co_return lose(Reason::Broken);
            bodyFilled_ += static_cast<std::size_t>(count);
        }
    } catch (const ConnectionLostException&) {
        broken = true;
    }
    if (broken) co_return lose(Reason::Broken);

    if (opener_.counter() >= RecordSealer::COUNTER_LIMIT) co_return lose(Reason::RecordLimit);
    if (!opener_.open(header_, *body_)) co_return lose(Reason::FailedToOpen);
    std::vector<std::uint8_t> plaintext = std::move(*body_);
    body_.reset();
    headerFilled_ = 0;
    // The header decoded before the body was read, so its type byte is a known code.
    Incoming record = incoming::Ping{};
    switch (static_cast<RecordType>(header_[0])) {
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

Incoming SecureChannel::lose(Reason reason) {
    close();
    terminal_ = incoming::ConnectionLost{reason};
    return *terminal_;
}

asio::awaitable<void> SecureChannel::shutdownOutput() {
    auto lock = co_await writeLock_.scopedLock();
    if (closed_.load()) throw ConnectionLostException("channel is closed");
    if (outputShut_) co_return;
    outputShut_ = true;
    co_await connection_->shutdownOutput();
}

void SecureChannel::close() noexcept {
    closed_.store(true);
    connection_->close();
}

}  // namespace twn::core::channel
