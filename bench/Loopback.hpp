/*
 * Builds the shared fixture for the throughput benchmarks in three steps. connectLoopback drives
 * both test loops from one thread to make a TcpPair, and securePair keys a SecureChannel on each
 * end with a Noise XX exchange run entirely in memory. runBothSides then drives one writer and one
 * reader coroutine to completion on the two loops at once. The writers and readers stop at
 * TOTAL_BYTES, and secureChannelThroughput ties these steps into one benchmark body.
 */
#pragma once
// What the loopback benchmarks share: a sender and a receiver each on a test loop of its own, each loop
// run by its own thread, a TCP pair over loopback between them, and the secure channel over it moving 1 GiB in records
// of 256 KiB, the baseline that the session benchmark is measured against.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/async/SteadyClock.hpp"
#include "core/channel/ConnectionReader.hpp"
#include "core/channel/NoiseXx.hpp"
#include "core/channel/Peer.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/net/NetworkSockets.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "support/TestLoop.hpp"

namespace twn::bench {

using namespace twn::core;
using twn::test::TestLoop;

using Bytes = std::vector<std::uint8_t>;

// 1 << 30 is 1,073,741,824 bytes, the amount each writer sends and each reader waits for per
// iteration.
inline constexpr std::size_t TOTAL_BYTES = std::size_t{1} << 30;
// A writer makes ceil(TOTAL_BYTES / piece size) writes, so a 256 KiB piece gives 4096 writes per
// iteration.
inline constexpr std::size_t PIECE = static_cast<std::size_t>(protocol::ProtocolLimits::DEFAULT_MAX_RECORD);

/// Runs `receive` on `receiving` in a thread of its own while `send` runs on `sending` in this one;
/// rethrows the failure of either.
inline void runBothSides(TestLoop& sending, asio::awaitable<void> send, TestLoop& receiving,
                         asio::awaitable<void> receive) {
    // Both failure slots are read only after join, so neither thread touches them while the other
    // is running.
    std::exception_ptr receiveFailure;
    // The lambda is mutable so the awaitable it captured can be moved into runInRealTime.
    std::thread receiver([&receiving, &receiveFailure, receive = std::move(receive)]() mutable {
        try {
            receiving.runInRealTime(std::move(receive));
        } catch (...) {
            receiveFailure = std::current_exception();
        }
    });
    std::exception_ptr sendFailure;
    // The send failure is caught rather than left to propagate, because leaving while `receiver`
    // is still joinable would end the process through std::terminate.
    try {
        sending.runInRealTime(std::move(send));
    } catch (...) {
        sendFailure = std::current_exception();
    }
    receiver.join();
    // When both sides fail, only the send failure is rethrown and the receive failure is dropped.
    if (sendFailure) std::rethrow_exception(sendFailure);
    if (receiveFailure) std::rethrow_exception(receiveFailure);
}

struct TcpPair {
    std::shared_ptr<channel::RawConnection> sender;
    std::shared_ptr<channel::RawConnection> receiver;
};

// Port 0 lets the system choose a free port, which listener->port() reports afterwards.
inline asio::awaitable<std::shared_ptr<net::NetworkListener>> listenAnywhere() {
    co_return co_await net::NetworkSockets::listen(0);
}

// An empty result from next() means no connection arrived, and this becomes an exception.
inline asio::awaitable<std::shared_ptr<channel::RawConnection>> accept(std::shared_ptr<net::NetworkListener> listener) {
    auto inbound = co_await listener->next();
    if (!inbound) throw std::runtime_error("accept failed");
    co_return inbound->connection();
}

inline asio::awaitable<std::shared_ptr<channel::RawConnection>> connectTo(std::uint16_t port) {
    async::SteadyClock clock;
    auto connection =
        co_await net::NetworkSockets::connect("127.0.0.1", port, clock, net::NetworkSockets::CONNECT_TIMEOUT);
    if (!connection) throw std::runtime_error("connect failed");
    co_return connection;
}

/// A connection whose sending end lives on `sending` and receiving end on `receiving`. The kernel
/// completes the connect before anything accepts it, so one thread can run both loops in turn.
inline TcpPair connectLoopback(TestLoop& sending, TestLoop& receiving) {
    // The listener is created on `receiving`, so its accepts complete on that loop.
    auto listener = receiving.runInRealTime(listenAnywhere());
    if (!listener) throw std::runtime_error("listen failed");
    // start only begins the accept without running it, so the connect below can run on `sending`
    // from this same thread.
    auto accepted = receiving.start(accept(listener));
    TcpPair pair;
    pair.sender = sending.runInRealTime(connectTo(listener->port()));
    // This runs `receiving` until the pending accept has finished, so result() below has a value.
    receiving.finishInRealTime(accepted);
    pair.receiver = accepted.result();
    // The listener is stopped once the one connection is accepted, and both ends of the pair
    // outlive it.
    receiving.runInRealTime(listener->stop());
    return pair;
}

inline asio::awaitable<void> writeBare(channel::RawConnection& connection, const Bytes& piece) {
    for (std::size_t sent = 0; sent < TOTAL_BYTES; sent += piece.size()) co_await connection.write(piece);
}

inline asio::awaitable<void> readBare(channel::RawConnection& connection) {
    Bytes buffer(PIECE);
    std::size_t received = 0;
    while (received < TOTAL_BYTES) {
        const auto count = co_await connection.read(buffer);
        // A read count of zero or less is taken as the stream closing before all bytes arrived.
        if (count <= 0) throw std::runtime_error("stream ended early");
        received += static_cast<std::size_t>(count);
    }
}

inline asio::awaitable<void> writeRecords(channel::SecureChannel& channel, const Bytes& piece) {
    for (std::size_t sent = 0; sent < TOTAL_BYTES; sent += piece.size()) {
        co_await channel.writeData(piece, 0, piece.size());
    }
}

inline asio::awaitable<void> readRecords(channel::SecureChannel& channel) {
    std::size_t received = 0;
    while (received < TOTAL_BYTES) {
        channel::Incoming next = co_await channel.read();
        auto* data = std::get_if<channel::incoming::Data>(&next);
        // Any Incoming other than Data, such as a close, ends the run with its description.
        if (data == nullptr) throw std::runtime_error("unexpected " + channel::toString(next));
        received += data->bytes.size();
        // The payload buffer goes back to the channel for reuse, so reading adds no allocation per
        // record.
        channel.recycle(std::move(data->bytes));
    }
}

/// Channels over the pair, keyed by an XX exchange between two fixed identities.
inline std::pair<std::unique_ptr<channel::SecureChannel>, std::unique_ptr<channel::SecureChannel>> securePair(
    const crypto::CryptoProvider& crypto, const TcpPair& tcp) {
    // The key material is fixed and filled with repeated bytes, so every run derives the same
    // transport keys.
    const Bytes initStatic(32, 1), initEphemeral(32, 2), respStatic(32, 3), respEphemeral(32, 4);
    const Bytes prologue{'b', 'e', 'n', 'c', 'h'};
    // Both sides share the same prologue, so the exchange completes; any difference in it would
    // make the two sides' hashes disagree.
    channel::NoiseXx initiator(crypto, initStatic, crypto.x25519PublicKey(initStatic), initEphemeral, prologue);
    channel::NoiseXx responder(crypto, respStatic, crypto.x25519PublicKey(respStatic), respEphemeral, prologue);
    (void)responderRead1(responder, initiatorWrite1(initiator, channel::NoiseXx::EMPTY_PAYLOAD));
    (void)initiatorRead2(initiator, responderWrite2(responder, channel::NoiseXx::EMPTY_PAYLOAD));
    (void)responderRead3(responder, initiatorWrite3(initiator, channel::NoiseXx::EMPTY_PAYLOAD));
    // Only the initiator splits. The keys are used crosswise below: the sender seals with
    // initiatorToResponder and the receiver opens with the same key, and the reverse direction is
    // mirrored.
    const channel::TransportKeys keys = initiator.split();
    constexpr auto maxRecord = protocol::ProtocolLimits::DEFAULT_MAX_RECORD;

    channel::ConnectionReader senderReader(tcp.sender);
    auto sender = channel::SecureChannel::fromHandshake({
        tcp.sender,
        std::move(senderReader),
        channel::RecordSealer(crypto.aesGcm(keys.initiatorToResponder.span())),
        channel::RecordOpener(crypto.aesGcm(keys.responderToInitiator.span())),
        channel::Peer::fromPublicKey(crypto, *initiator.remoteStatic()),
        keys.handshakeHash,
        maxRecord,
        maxRecord,
    });
    channel::ConnectionReader receiverReader(tcp.receiver);
    auto receiver = channel::SecureChannel::fromHandshake({
        tcp.receiver,
        std::move(receiverReader),
        channel::RecordSealer(crypto.aesGcm(keys.responderToInitiator.span())),
        channel::RecordOpener(crypto.aesGcm(keys.initiatorToResponder.span())),
        channel::Peer::fromPublicKey(crypto, *responder.remoteStatic()),
        keys.handshakeHash,
        maxRecord,
        maxRecord,
    });
    return {std::move(sender), std::move(receiver)};
}

/// The bare secure channel: 1 GiB per iteration.
inline void secureChannelThroughput(benchmark::State& state) {
    TestLoop sending, receiving;
    const TcpPair tcp = connectLoopback(sending, receiving);
    // The channels hold the TCP ends, so `tcp` must stay alive until both are closed.
    auto [sender, receiver] = securePair(crypto::platformCryptoProvider(), tcp);
    const Bytes piece(PIECE, 0x5a);
    for (auto _ : state) runBothSides(sending, writeRecords(*sender, piece), receiving, readRecords(*receiver));
    // Three iterations report 3 × 1,073,741,824 = 3,221,225,472 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL_BYTES));
    sender->close();
    receiver->close();
}

}  // namespace twn::bench
