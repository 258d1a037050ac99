// The receiver's memory with a full inbound ledger: 200 records of 500-item offers with
// camera-like names, kept in "inbound-transfers.json" on disk, held the way the receiver holds
// them: an InboundLedger over the document store. It admits one offer at a time until the ledger
// is full, then saves progress on the full ledger as a running transfer does, then reads the
// ledger afresh as a restarted receiver does. Each phase reports what C++ allocations hold when
// it ends (settled), the most they held at any moment of it (counted in this program's operator
// new), and the process's peak resident size.
//
// With TWN_LEDGER_KEEP set to a folder, the full ledger's document is copied there at the end, its
// records as fresh as the run: bench/idle-memory.sh starts a receiver on it.

#include "CameraOffers.hpp"
#include "core/admission/InboundLedger.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "support/TestLoop.hpp"

#include <benchmark/benchmark.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const std::size_t live = liveBytes += malloc_usable_size(block);
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    liveBytes -= malloc_usable_size(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

namespace fs = std::filesystem;
using twn::bench::cameraOffer;
using twn::bench::hex32;
using twn::core::admission::InboundLedger;
using twn::core::admission::InboundRecord;

constexpr int RECORDS = 200;
constexpr int PROGRESS_SAVES = 200;
constexpr double MIB = 1024.0 * 1024.0;

double heapInUse() {
    return static_cast<double>(liveBytes.load()) / MIB;
}

/// The most held since the last `resetPeaks`, above `base`.
double peakHeapAbove(double base) {
    return static_cast<double>(peakBytes.load()) / MIB - base;
}

/// The kernel's figure for this process, in MiB: "VmRSS" now or "VmHWM", the peak since the last reset.
double residentMib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

double cpuMilliseconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::int64_t wallClockMillis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void resetPeaks() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    peakBytes = liveBytes.load();
}

twn::core::protocol::DeviceId senderOf(int index) {
    return *twn::core::protocol::DeviceId::parse(hex32(static_cast<unsigned>(index % 3) + 100));
}

struct Phase {
    double settledHeap = 0;
    double peakHeap = 0;
    double peakResident = 0;
};

void fullLedger(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("twn-ledger-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    Phase filled;
    Phase progress;
    Phase reread;
    double baseHeap = 0;
    double documentMib = 0;
    // What one copy of every record costs, as a caller holding the list of records keeps it.
    double recordsCopy = 0;
    // Processor time of one save on the full ledger, both threads, and on the calling thread alone
    // (the core thread in the application, which waits for nothing else meanwhile).
    double cpuPerSave = 0;
    double callerCpuPerSave = 0;
    for (auto _ : state) {
        asio::thread_pool pool{1};
        twn::test::TestLoop loop;
        twn::shared::storage::FileDocumentStore documents(folder.string(), pool);
        twn::shared::storage::DocumentWrites writes(nullptr);
        resetPeaks();
        baseHeap = heapInUse();
        // Every operation reads the clock; a steady one keeps records from expiring mid-run. It
        // starts at the wall clock's time, so a receiver started on the kept document finds its
        // records alive.
        std::int64_t clock = wallClockMillis();
        auto now = [&clock] { return ++clock; };
        {
            twn::shared::transfer::DocumentInboundRecordStore store(documents, writes);
            InboundLedger ledger(store, now);
            for (int i = 0; i < RECORDS; ++i) {
                loop.run(ledger.accepted(senderOf(i), cameraOffer(i)));
            }
            filled.settledHeap = heapInUse() - baseHeap;
            filled.peakHeap = peakHeapAbove(baseHeap);
            filled.peakResident = residentMib("VmHWM");

            const double withoutCopy = heapInUse();
            std::vector<InboundRecord> all = ledger.records().value();
            recordsCopy = heapInUse() - withoutCopy;
            InboundRecord running = std::move(all.back());
            all = {};
            resetPeaks();
            const double cpuBefore = cpuMilliseconds();
            const double callerBefore = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
            for (int i = 0; i < PROGRESS_SAVES; ++i) {
                running.heldBytes += 1 << 20;
                loop.run(ledger.stillReceiving(running.sender, *running.offer, running.heldBytes));
            }
            cpuPerSave = (cpuMilliseconds() - cpuBefore) / PROGRESS_SAVES;
            callerCpuPerSave = (cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - callerBefore) / PROGRESS_SAVES;
            progress.settledHeap = heapInUse() - baseHeap;
            progress.peakHeap = peakHeapAbove(baseHeap);
            progress.peakResident = residentMib("VmHWM");
        }
        documentMib = static_cast<double>(fs::file_size(folder / "inbound-transfers.json")) / MIB;
        resetPeaks();
        const double before = heapInUse();
        {
            twn::shared::transfer::DocumentInboundRecordStore store(documents, writes);
            InboundLedger ledger(store, now);
            const auto found = loop.run(ledger.lookup(senderOf(0), cameraOffer(0)));
            if (!std::holds_alternative<InboundLedger::Lookup::Resume>(found)) {
                throw std::runtime_error("the ledger lost a record");
            }
            reread.settledHeap = heapInUse() - before;
            reread.peakHeap = peakHeapAbove(before);
            reread.peakResident = residentMib("VmHWM");
        }
        pool.join();
    }
    if (const char* keep = std::getenv("TWN_LEDGER_KEEP")) {
        fs::create_directories(keep);
        fs::copy_file(folder / "inbound-transfers.json", fs::path(keep) / "inbound-transfers.json",
                      fs::copy_options::overwrite_existing);
    }
    fs::remove_all(folder);
    state.counters["document MiB"] = documentMib;
    state.counters["one copy of the records MiB"] = recordsCopy;
    state.counters["fill: settled heap MiB"] = filled.settledHeap;
    state.counters["fill: peak heap MiB"] = filled.peakHeap;
    state.counters["fill: peak RSS MiB"] = filled.peakResident;
    state.counters["progress: CPU ms per save"] = cpuPerSave;
    state.counters["progress: calling thread CPU ms per save"] = callerCpuPerSave;
    state.counters["progress: settled heap MiB"] = progress.settledHeap;
    state.counters["progress: peak heap MiB"] = progress.peakHeap;
    state.counters["progress: peak RSS MiB"] = progress.peakResident;
    state.counters["reread: settled heap MiB"] = reread.settledHeap;
    state.counters["reread: peak heap MiB"] = reread.peakHeap;
    state.counters["reread: peak RSS MiB"] = reread.peakResident;
}

BENCHMARK(fullLedger)->Name("200 records of 500 items")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
