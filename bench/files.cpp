// One 1 GiB item received through the file storage (begin, one append per data record, store: the
// partial file, its flush and the placing) against a plain write(2) loop of the same records into
// one file with one fsync, both on tmpfs in the same run, so the figure shows what the storage
// adds over the bare system calls.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/ProtocolLimits.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/TestLoop.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace twn;

// 1 GiB, so with full records the last append is shorter unless RECORD divides it.
constexpr std::int64_t ITEM_SIZE = std::int64_t{1} << 30;
// A full data record's plaintext at the default record size.
constexpr std::size_t RECORD =
    core::protocol::ProtocolLimits::DEFAULT_MAX_RECORD - core::protocol::ProtocolLimits::TAG_SIZE;

// Prefers /dev/shm when it exists, so both benchmarks measure system-call and storage cost rather
// than disk speed.
fs::path scratch() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "twn-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, giving each iteration a fresh folder, so the O_EXCL
    // create below never meets an old file.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    return pattern;
}

void plainWrites(benchmark::State& state) {
    const std::vector<std::uint8_t> record(RECORD, 0x5a);
    for (auto _ : state) {
        const fs::path root = scratch();
        const std::string path = (root / "plain.bin").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        for (std::int64_t done = 0; done < ITEM_SIZE;) {
            // The last write is cut to what remains of ITEM_SIZE.
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(RECORD, ITEM_SIZE - done));
            if (::write(fd, record.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("short write");
            done += static_cast<std::int64_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
        // Timing pauses so that deleting 1 GiB is not counted.
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * ITEM_SIZE);
}

void storageWrites(benchmark::State& state) {
    const std::vector<std::uint8_t> record(RECORD, 0x5a);
    // The provider, delivery and single-thread pool are made once, outside the timed loop, and
    // shared by every iteration.
    core::crypto::OpenSslCryptoProvider crypto;
    test::RecordingDelivery delivery;
    asio::thread_pool io{1};
    const auto sender = *core::protocol::DeviceId::parse("0123456789abcdef0123456789abcdef");
    const core::protocol::message::TransferId transferId("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    // The offer's single item has ITEM_SIZE bytes, which the size check below relies on.
    const core::protocol::message::Offer offer{
        transferId, {{core::protocol::message::ItemKind::File, ITEM_SIZE, "big.bin", std::nullopt, std::nullopt}}};
    for (auto _ : state) {
        const fs::path root = scratch();
        // The storage is rebuilt inside the timed loop on each fresh scratch folder, so its setup
        // is part of the figure.
        shared::files::FileInboundStorage storage((root / "partials").string(), (root / "dest").string(), crypto,
                                                  delivery, io, [](const shared::files::StoredFile&) {});
        test::TestLoop loop;
        // The order is open, begin, one append per record, store, then end with Completed, which
        // places the file under dest.
        auto receive = [&]() -> asio::awaitable<void> {
            auto transfer = co_await storage.open(sender, offer, false);
            co_await transfer->begin(0, 0);
            for (std::int64_t done = 0; done < ITEM_SIZE;) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(RECORD, ITEM_SIZE - done));
                co_await transfer->append(std::span(record.data(), n));
                done += static_cast<std::int64_t>(n);
            }
            co_await transfer->store(0);
            co_await transfer->end(core::admission::InboundOutcome::Completed{});
        };
        loop.run(receive());
        state.PauseTiming();
        // The check runs while timing is paused, so a wrong placement fails the run without adding
        // to the figure.
        if (fs::file_size(root / "dest/big.bin") != static_cast<std::uintmax_t>(ITEM_SIZE)) {
            throw std::runtime_error("the placed file has the wrong size");
        }
        fs::remove_all(root);
        state.ResumeTiming();
    }
    // The pool is joined before reporting so that no work is left running on it.
    io.join();
    state.SetBytesProcessed(state.iterations() * ITEM_SIZE);
}

// Real time is used because the work is mostly system calls and, for storage, a pool thread, which
// processor time of the main thread would miss.
BENCHMARK(plainWrites)->Name("1 GiB by plain write(2)")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(storageWrites)
    ->Name("1 GiB through begin/append/store")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
