// Reading and writing the largest offer (500 file items), beside nlohmann/json reading and
// writing the same text as a baseline measured in the same run.
#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/ControlMessageCodec.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace twn::core::protocol::message;

// The offer is built as typed values rather than as text, so the codec produces the bytes. Every
// name carries non-ASCII bytes, and item 0 is named from 20260000 and has size 1000000.
ControlMessage largestOffer() {
    std::vector<OfferItem> items;
    for (int i = 0; i < 500; ++i) {
        items.push_back(OfferItem{ItemKind::File, 1000000 + i * 7919,
                                  "IMG_" + std::to_string(20260000 + i) + " holiday \xc3\xa9t\xc3\xa9.jpeg",
                                  1760000000000 + i * 1000, std::string("image/jpeg")});
    }
    return Offer{*TransferId::parse("0123456789abcdef0123456789abcdef"), std::move(items)};
}

const ControlMessage OFFER = largestOffer();
// The offer is encoded once. The parse benchmarks read these bytes, and the encode benchmark
// reports its throughput against their length.
const std::vector<std::uint8_t> OFFER_BYTES = ControlMessageCodec::encode(OFFER);

void offerParse(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = ControlMessage::parse(OFFER_BYTES);
        // A rejected parse marks the benchmark as errored, so no timing is reported for input the
        // reader refused.
        if (!std::holds_alternative<Valid<ControlMessage>>(parsed)) state.SkipWithError("offer did not read");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * OFFER_BYTES.size()));
}
BENCHMARK(offerParse);

void offerEncode(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = ControlMessageCodec::encode(OFFER);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * OFFER_BYTES.size()));
}
BENCHMARK(offerEncode);

void baselineNlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        // ordered_json keeps members in the order they are read, so the later dump writes them
        // back in that order.
        auto value = nlohmann::ordered_json::parse(OFFER_BYTES.begin(), OFFER_BYTES.end());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * OFFER_BYTES.size()));
}
BENCHMARK(baselineNlohmannParse);

void baselineNlohmannDump(benchmark::State& state) {
    // The text is parsed once before the loop, so only dump() is timed.
    const auto value = nlohmann::ordered_json::parse(OFFER_BYTES.begin(), OFFER_BYTES.end());
    for (auto _ : state) {
        auto text = value.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * OFFER_BYTES.size()));
}
BENCHMARK(baselineNlohmannDump);

}  // namespace
