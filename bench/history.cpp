// The cost of one change to a long history: the receiver records every transfer that ends, and
// each record runs on its core thread while the next transfer waits. The history holds `entries`
// entries of 500 items (the largest offer) with camera-like names; each iteration records one
// more transfer at the top, as a receiver does at every end (the oldest falls off at the cap of
// 500). The time is the whole change, its save on the file thread included.

#include "CameraOffers.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "support/TestLoop.hpp"

#include <benchmark/benchmark.h>

#include <asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace message = twn::core::protocol::message;
using twn::bench::cameraOffer;
using twn::bench::hex32;
using twn::shared::history::Direction;
using twn::shared::history::HistoryOutcome;
using twn::shared::history::TransferHistory;

void recordOnALongHistory(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("twn-history-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    asio::thread_pool pool{1};
    twn::test::TestLoop loop;
    twn::shared::storage::FileDocumentStore documents(folder.string(), pool);
    twn::shared::storage::DocumentWrites writes(nullptr);
    const auto device = *twn::core::protocol::DeviceId::parse(hex32(7));
    std::int64_t clock = 1'765'000'000'000LL;
    TransferHistory history(
        documents, [&clock] { return ++clock; }, writes);
    loop.run(history.load());
    int next = 0;
    for (; next < entries; ++next) {
        loop.run(history.record(Direction::Received, device, "phone", cameraOffer(next), HistoryOutcome::Completed,
                                history.nowMillis()));
    }
    for (auto _ : state) {
        state.PauseTiming();
        message::Offer offer = cameraOffer(next++);
        state.ResumeTiming();
        loop.run(history.record(Direction::Received, device, "phone", std::move(offer), HistoryOutcome::Completed,
                                history.nowMillis()));
    }
    state.counters["document MiB"] =
        static_cast<double>(fs::file_size(folder / std::string(TransferHistory::DOCUMENT_NAME))) / (1024.0 * 1024.0);
    pool.join();
    fs::remove_all(folder);
}

BENCHMARK(recordOnALongHistory)
    ->ArgName("entries")
    ->Arg(50)
    ->Arg(100)
    ->Arg(500)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
