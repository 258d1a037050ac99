// The strict JSON reader against nlohmann/json on the same bytes: a 500-item offer (the largest
// control message a sender makes) and a small accept message.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "core/protocol/json/StrictJson.hpp"

namespace {

using twn::core::protocol::json::StrictJson;

// Both messages carry this same 32-character transfer id, so the two readers are given identical
// ids in the offer and the accept.
const std::string TRANSFER_ID = "9f86d081884c7d659a2feaa0c55ad015";

// Items are formatted one at a time into a 256-byte stack buffer, and each one stays well under
// that size. Item 0 gets no leading comma, and item i is named from i + 1, so item 0 is named
// "IMG_0001.jpg" with size 123456.
std::string offer() {
    std::string json = R"({"type":"offer","transferId":")" + TRANSFER_ID + R"(","items":[)";
    for (int i = 0; i < 500; ++i) {
        char item[256];
        std::snprintf(item, sizeof item,
                      R"(%s{"index":%d,"kind":"file","name":"IMG_%04d.jpg","size":%d,"mediaType":"image/jpeg",)"
                      R"("modifiedAt":%lld})",
                      i == 0 ? "" : ",", i, i + 1, 123456 + i * 7919, 1700000000000LL + i * 61000LL);
        json += item;
    }
    return json + "]}";
}

std::string accept() {
    return R"({"type":"accept","transferId":")" + TRANSFER_ID +
           R"(","items":[{"index":0,"offset":0},{"index":1,"offset":0},{"index":2,"offset":1048576}]})";
}

// Both texts are built once during static initialization, outside every timed loop, so the loops
// time only the parsing.
const std::string OFFER = offer();
const std::string ACCEPT = accept();

// Throughput is input length times iterations, so both readers report rates that can be compared
// on the same text.
void strictJson(benchmark::State& state, const std::string& json) {
    // DoNotOptimize keeps each parse result alive, so the compiler cannot drop a call whose value
    // is never used.
    for (auto _ : state) benchmark::DoNotOptimize(StrictJson::parseObject(std::string_view(json)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void nlohmannJson(benchmark::State& state, const std::string& json) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(json));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

// Each reader is registered against the same captured string, so the two timings in a pair come
// from identical bytes.
BENCHMARK_CAPTURE(strictJson, offer500, OFFER);
BENCHMARK_CAPTURE(nlohmannJson, offer500, OFFER);
BENCHMARK_CAPTURE(strictJson, accept, ACCEPT);
BENCHMARK_CAPTURE(nlohmannJson, accept, ACCEPT);

}  // namespace
