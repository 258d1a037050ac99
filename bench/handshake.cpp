// Completed handshakes per second on one core: an initiator and a responder on one loop over real
// loopback TCP, each iteration a fresh connection. Measured beside it in the same run: the same
// connections without a handshake, and the bare X25519 operations (a handshake does six key
// agreements and prepares two ephemeral keys across its two sides; the static keys are prepared
// once with each identity).

#include "core/channel/Handshake.hpp"
#include "core/async/SteadyClock.hpp"
#include "core/channel/DeviceIdentity.hpp"
#include "core/channel/SecureChannel.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/net/NetworkConnection.hpp"
#include "core/net/NetworkListener.hpp"
#include "core/net/NetworkSockets.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "support/TestLoop.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace twn::core;

const crypto::CryptoProvider& provider() {
    return crypto::platformCryptoProvider();
}

protocol::message::Hello benchHello(std::string name) {
    return {std::move(name),
            "linux",
            "bench",
            protocol::ProtocolLimits::DEFAULT_MAX_RECORD,
            {protocol::message::ItemKind::File}};
}

/// The test loop, run in real time, with a listener on it; the handshakes keep real time-outs.
struct Loop {
    twn::test::TestLoop test;
    async::SteadyClock clock;
    std::shared_ptr<net::NetworkListener> listener = test.runInRealTime(net::NetworkSockets::listen(0));

    Loop() {
        if (!listener) throw std::runtime_error("no loopback listener");
    }
    ~Loop() { test.runInRealTime(listener->stop()); }
};

asio::awaitable<void> respond(Loop& loop, const channel::DeviceIdentity& identity, bool handshake) {
    auto inbound = co_await loop.listener->next();
    if (!inbound) throw std::runtime_error("the listener ended");
    if (handshake) {
        auto result = co_await channel::accept(inbound->connection(), provider(), identity, benchHello("responder"),
                                               loop.clock, channel::Handshake::HANDSHAKE_TIMEOUT);
        if (!std::holds_alternative<channel::handshake_result::Established>(result)) throw std::runtime_error("failed");
    }
    inbound->connection()->close();
}

asio::awaitable<void> initiate(Loop& loop, const channel::DeviceIdentity& identity, bool handshake) {
    auto connection = co_await net::NetworkSockets::connect("127.0.0.1", loop.listener->port(), loop.clock,
                                                            net::NetworkSockets::CONNECT_TIMEOUT);
    if (!connection) throw std::runtime_error("not connected");
    if (handshake) {
        auto result = co_await channel::connect(connection, provider(), identity, benchHello("initiator"), std::nullopt,
                                                loop.clock, channel::Handshake::HANDSHAKE_TIMEOUT);
        if (!std::holds_alternative<channel::handshake_result::Established>(result)) throw std::runtime_error("failed");
    }
    connection->close();
}

void runPairs(benchmark::State& state, bool handshake) {
    Loop loop;
    const auto alice = channel::DeviceIdentity::generate(provider()).identity;
    const auto bob = channel::DeviceIdentity::generate(provider()).identity;
    for (auto _ : state) {
        auto responder = loop.test.start(respond(loop, bob, handshake));
        auto initiator = loop.test.start(initiate(loop, alice, handshake));
        loop.test.finishInRealTime(responder);
        loop.test.finishInRealTime(initiator);
        responder.result();
        initiator.result();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HandshakeOverLoopback(benchmark::State& state) {
    runPairs(state, true);
}
void BM_LoopbackConnectionWithoutHandshake(benchmark::State& state) {
    runPairs(state, false);
}

void BM_X25519Agreement(benchmark::State& state) {
    const auto own = provider().randomBytes(32);
    const auto peer = provider().x25519PublicKey(provider().randomBytes(32).span());
    for (auto _ : state) benchmark::DoNotOptimize(provider().x25519(own.span(), peer));
    state.SetItemsProcessed(state.iterations());
}

// What a handshake does with the device's static key: agreements with a key prepared once.
void BM_X25519AgreementPreparedKey(benchmark::State& state) {
    const auto own = provider().x25519PrivateKey(provider().randomBytes(32).span());
    const auto peer = provider().x25519PublicKey(provider().randomBytes(32).span());
    for (auto _ : state) benchmark::DoNotOptimize(provider().x25519Agree(*own, peer));
    state.SetItemsProcessed(state.iterations());
}

void BM_X25519PublicKey(benchmark::State& state) {
    const auto own = provider().randomBytes(32);
    for (auto _ : state) benchmark::DoNotOptimize(provider().x25519PublicKey(own.span()));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HandshakeOverLoopback)->UseRealTime();
BENCHMARK(BM_LoopbackConnectionWithoutHandshake)->UseRealTime();
BENCHMARK(BM_X25519Agreement);
BENCHMARK(BM_X25519AgreementPreparedKey);
BENCHMARK(BM_X25519PublicKey);
