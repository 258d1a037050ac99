// Throughput of the secure channel against the bare TCP connection under it: 1 GiB in 256 KiB pieces
// over loopback, sender and receiver each on a test loop of their own, each loop run by its own
// thread. The bare pair is the baseline; the channel adds sealing, opening and the record framing.

#include "Loopback.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace twn::bench;

void BM_BareTcp(benchmark::State& state) {
    TestLoop sending, receiving;
    const TcpPair tcp = connectLoopback(sending, receiving);
    const Bytes piece(PIECE, 0x5a);
    for (auto _ : state) runBothSides(sending, writeBare(*tcp.sender, piece), receiving, readBare(*tcp.receiver));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TOTAL_BYTES));
    tcp.sender->close();
    tcp.receiver->close();
}

void BM_SecureChannel(benchmark::State& state) {
    secureChannelThroughput(state);
}

}  // namespace

BENCHMARK(BM_BareTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SecureChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
