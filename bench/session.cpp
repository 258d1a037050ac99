// Throughput of a whole sender session against the bare secure channel under it, in the same run:
// one 1 GiB in-memory item offered, accepted and sent to a scripted receiver over loopback TCP, the
// sender and the receiver each on its own thread. The session adds the handshake, the offer and its
// answer, reading the source into its one buffer, holds and progress bookkeeping.

#include "Loopback.hpp"

#include "core/async/SteadyClock.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/Handshake.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"
#include "core/sender/ItemStream.hpp"
#include "core/sender/OutboundItem.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/SenderSession.hpp"

#include <benchmark/benchmark.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using namespace twn::bench;
namespace message = protocol::message;

/// `size` bytes held in memory as one repeated block, so a 1 GiB item costs no 1 GiB of memory
/// while every read still copies its bytes, as a source in memory does.
class RepeatingItem final : public sender::OutboundItem {
public:
    // The block is 1 MiB, filled with a byte pattern that changes from one position to the next.
    // It is the only storage, whatever `size` is.
    explicit RepeatingItem(std::int64_t size) : size_(size), block_(std::size_t{1} << 20) {
        for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    // The contents never change, so the item always reports itself unchanged.
    asio::awaitable<bool> isUnchanged() override { co_return true; }
    // Each stream starts at `offset`, and its reads wrap around the block by position modulo the
    // block size.
    asio::awaitable<std::unique_ptr<sender::ItemStream>> open(std::int64_t offset) override {
        co_return std::make_unique<Stream>(*this, offset);
    }

private:
    class Stream final : public sender::ItemStream {
    public:
        Stream(const RepeatingItem& item, std::int64_t position) : item_(item), position_(position) {}
        void close() noexcept override {}
        // A read never crosses the end of the block. At position 1.5 MiB with a 1 MiB buffer,
        // within is 0.5 MiB, so n = min(1 MiB, bytes left, 0.5 MiB) = 0.5 MiB. Once the position
        // reaches size, the read returns END_OF_STREAM.
        asio::awaitable<std::int32_t> read(std::span<std::uint8_t> buffer) override {
            if (position_ >= item_.size_) co_return END_OF_STREAM;
            const auto blockSize = static_cast<std::int64_t>(item_.block_.size());
            const std::int64_t within = position_ % blockSize;
            const std::int64_t n =
                std::min({static_cast<std::int64_t>(buffer.size()), item_.size_ - position_, blockSize - within});
            std::memcpy(buffer.data(), item_.block_.data() + within, static_cast<std::size_t>(n));
            position_ += n;
            // n is at most the block size of 1 MiB, so it fits in 32 bits.
            co_return static_cast<std::int32_t>(n);
        }

    private:
        // The stream holds the item only by reference, so the item must outlive every stream
        // opened from it. Here a shared_ptr keeps it alive for the whole benchmark.
        const RepeatingItem& item_;
        std::int64_t position_;
    };

    std::int64_t size_;
    std::vector<std::uint8_t> block_;
};

// Both sides announce the default maximum record size and only the File item kind.
message::Hello benchHello(std::string name) {
    return message::Hello{
        std::move(name), "linux", "1.0", protocol::ProtocolLimits::DEFAULT_MAX_RECORD, {message::ItemKind::File}};
}

// Any record that is not control, and any control text that fails to parse, throws and ends that
// side's task.
message::ControlMessage controlOf(const channel::Incoming& record) {
    const auto* control = std::get_if<channel::incoming::Control>(&record);
    if (control == nullptr) throw std::runtime_error("expected a control record, got " + channel::toString(record));
    auto parsed = message::ControlMessage::parse(control->plaintext);
    auto* valid = std::get_if<message::Valid<message::ControlMessage>>(&parsed);
    if (valid == nullptr) throw std::runtime_error("invalid control record");
    return std::move(valid->value);
}

asio::awaitable<void> writeMessage(channel::SecureChannel& channel, message::ControlMessage message) {
    const auto plaintext = message::ControlMessageCodec::encode(message);
    co_await channel.writeControl(plaintext);
}

/// The receiver: accepts the offer whole, takes every record, answers the last ItemDone with
/// Complete and reads on until the sender closes.
asio::awaitable<std::int64_t> receiveAll(std::shared_ptr<channel::RawConnection> connection,
                                         const channel::DeviceIdentity* identity) {
    // The receiver completes the handshake through channel::accept and throws if it did not end in
    // Established.
    async::SteadyClock clock;
    const auto& crypto = crypto::platformCryptoProvider();
    auto result = co_await channel::accept(std::move(connection), crypto, *identity, benchHello("receiver"), clock,
                                           channel::Handshake::HANDSHAKE_TIMEOUT);
    auto* established = std::get_if<channel::handshake_result::Established>(&result);
    if (established == nullptr) throw std::runtime_error("receiver handshake: " + channel::toString(result));
    auto channel = established->channel;
    std::int64_t received = 0;
    bool offered = false;
    for (;;) {
        channel::Incoming next = co_await channel->read();
        // Pings are skipped without an answer.
        if (std::holds_alternative<channel::incoming::Ping>(next)) continue;
        if (std::holds_alternative<channel::incoming::EndOfStream>(next)) break;
        // Data records are only counted, and each buffer is handed back through recycle().
        if (auto* data = std::get_if<channel::incoming::Data>(&next)) {
            received += static_cast<std::int64_t>(data->bytes.size());
            channel->recycle(std::move(data->bytes));
            continue;
        }
        const message::ControlMessage control = controlOf(next);
        // Only the first Offer gets an Accept. A second Offer reaches the last branch and throws.
        if (!offered && std::holds_alternative<message::Offer>(control)) {
            offered = true;
            message::ControlMessage accept = message::Accept{};
            co_await writeMessage(*channel, std::move(accept));
        } else if (std::holds_alternative<message::ItemDone>(control)) {
            message::ControlMessage complete = message::Complete{};
            co_await writeMessage(*channel, std::move(complete));
        } else if (!std::holds_alternative<message::Item>(control)) {
            throw std::runtime_error("receiver: unexpected " + message::toString(control));
        }
    }
    // The loop ends only at end of stream, after the sender has closed. The byte count goes back
    // for comparison with TOTAL_BYTES.
    channel->close();
    co_return received;
}

// connect() performs the sender's handshake and yields Ready on success. run() drives the whole
// transfer, and its outcome is turned into text for the check against "Completed".
asio::awaitable<std::string> sendAll(std::shared_ptr<channel::RawConnection> connection,
                                     const channel::DeviceIdentity* identity, protocol::DeviceId receiver,
                                     std::shared_ptr<sender::OutboundTransfer> transfer, asio::thread_pool* pool) {
    async::SteadyClock clock;
    auto result = co_await sender::SenderSession::connect(std::move(connection), crypto::platformCryptoProvider(),
                                                          *identity, benchHello("sender"), std::move(receiver),
                                                          std::move(transfer), nullptr, clock, *pool);
    auto* ready = std::get_if<sender::SenderSession::Ready>(&result);
    if (ready == nullptr) throw std::runtime_error("sender handshake failed");
    const auto outcome = co_await ready->session->run();
    co_return sender::toString(outcome);
}

/// Runs `task` and keeps its result in `out`, so both sides can run as plain tasks.
template <class T>
asio::awaitable<void> keepResult(asio::awaitable<T> task, T* out) {
    *out = co_await std::move(task);
}

// Identities, the item and the one-thread pool are created once, so no iteration pays for key
// generation or for filling the block.
void BM_SenderSession(benchmark::State& state) {
    const auto& crypto = crypto::platformCryptoProvider();
    const auto senderIdentity = channel::DeviceIdentity::generate(crypto).identity;
    const auto receiverIdentity = channel::DeviceIdentity::generate(crypto).identity;
    const auto item = std::make_shared<RepeatingItem>(static_cast<std::int64_t>(TOTAL_BYTES));
    asio::thread_pool pool{1};
    TestLoop sending, receiving;
    for (auto _ : state) {
        // Each iteration uses a fresh loopback pair and runs a whole session, handshake included.
        const TcpPair tcp = connectLoopback(sending, receiving);
        // The single offered item announces TOTAL_BYTES under the name "big.bin", and its two
        // optional fields are left empty.
        const message::OfferItem offered{message::ItemKind::File, static_cast<std::int64_t>(TOTAL_BYTES), "big.bin",
                                         std::nullopt, std::nullopt};
        message::Offer offer{*message::TransferId::parse("0123456789abcdef0123456789abcdef"), {offered}};
        auto transfer = std::make_shared<sender::OutboundTransfer>(
            std::move(offer), std::vector<std::shared_ptr<sender::OutboundItem>>{item});
        std::string outcome;
        std::int64_t received = 0;
        // Each side's task is wrapped by keepResult and goes to its own TestLoop, so the sender
        // and the receiver run on separate threads.
        runBothSides(
            sending,
            keepResult(sendAll(tcp.sender, &senderIdentity, receiverIdentity.deviceId(), transfer, &pool), &outcome),
            receiving, keepResult(receiveAll(tcp.receiver, &receiverIdentity), &received));
        // An outcome other than "Completed", or any short byte count, marks the benchmark as
        // errored and stops iterating.
        if (outcome != "Completed" || received != static_cast<std::int64_t>(TOTAL_BYTES)) {
            state.SkipWithError(("session ended " + outcome).c_str());
            break;
        }
    }
    // Throughput is counted in the same unit as BM_SecureChannel, so the two rates can be compared
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL_BYTES));
    // join() waits for the pool's thread to finish before the pool is destroyed.
    pool.join();
}

// This is the channel-only baseline, delegated to secureChannelThroughput.
void BM_SecureChannel(benchmark::State& state) {
    secureChannelThroughput(state);
}

}  // namespace

// Both benchmarks run exactly three iterations, since each one moves TOTAL_BYTES through a full
// session.
BENCHMARK(BM_SecureChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SenderSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
