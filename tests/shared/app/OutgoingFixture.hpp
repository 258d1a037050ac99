#pragma once
// The outgoing coordinator on its real stores in a temporary folder, sending with real sender
// sessions to a fake device over in-memory pipes (real handshake, scripted receiver). A process can
// end and a new one start over the same folder, as after a restart.

#include "core/async/TaskScope.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/protocol/RetrySchedule.hpp"
#include "shared/app/OutgoingTransfers.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "shared/transfer/HeldSends.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "shared/trust/TrustStore.hpp"
#include "support/FakeConnector.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/MemoryItem.hpp"
#include "support/ScriptedConfirmer.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace twn::shared::app::testing {

namespace message = core::protocol::message;
namespace sender = core::sender;
namespace session = core::session;
using namespace std::chrono_literals;
using history::Direction;
using history::HistoryOutcome;
using test::FakeDevice;

class OutgoingFixture : public ::testing::Test {
protected:
    /// One run of the application: its stores over the folder and its coordinator.
    struct Process {
        explicit Process(OutgoingFixture& f)
            : scope(f.loop.executor(), core::async::TaskScope::Kind::Supervisor),
              documents(f.sandbox.path(), f.pool),
              history(documents, f.clock(), f.writes),
              devices(documents, f.crypto, f.writes),
              trust(devices, f.clock(), forgotten),
              held(documents, f.clock(), f.writes),
              outgoing(
                  scope, f.crypto, f.device.ourIdentity(), [] { return test::deviceHello("Us"); }, trust, history,
                  f.confirmer, f.network, f.loop.clock, f.random(), core::protocol::RetrySchedule::Timing::Standard,
                  &held, f.pool),
              ended(outgoing.ended()) {}

        static asio::awaitable<void> forgotten(core::protocol::DeviceId) { co_return; }

        core::async::TaskScope scope;
        storage::FileDocumentStore documents;
        history::TransferHistory history;
        trust::DocumentTrustedDeviceStore devices;
        trust::TrustStore trust;
        transfer::HeldSends held;
        OutgoingTransfers outgoing;
        core::async::Stream<OutgoingTransfers::Ended> ended;
    };

    ~OutgoingFixture() override {
        stop();
        pool.join();
    }

    std::function<std::int64_t()> clock() {
        return [this] { return now; };
    }
    sender::TransferSender::Random random() {
        auto engine = std::make_shared<std::mt19937_64>(20261213);
        return [engine] { return (*engine)(); };
    }

    /// Starts a process over the folder: loads its stores and restores the holds, as the engine does.
    Process& start() {
        stop();
        process = std::make_unique<Process>(*this);
        loop.runInRealTime(process->history.load());
        loop.runInRealTime(process->trust.load());
        loop.runInRealTime(process->outgoing.restoreHolds());
        return *process;
    }
    /// Ends the process as the system would: its scope is cancelled, whatever runs.
    void stop() {
        if (!process) return;
        auto closing = loop.start(process->scope.close());
        loop.finishInRealTime(closing);
        process.reset();
    }

    /// A connector whose first opens are answered by the device with `scripts`, in order; later
    /// opens find nobody. Each open takes `delay` of virtual time.
    std::shared_ptr<test::FakeConnector> connectorFor(std::vector<FakeDevice::Script> scripts,
                                                      core::async::Duration delay = 0ms) {
        auto remaining = std::make_shared<std::vector<FakeDevice::Script>>(std::move(scripts));
        auto* device = &this->device;
        test::FakeCandidate::Opener opener = [device, remaining]() {
            if (remaining->empty()) return test::FakeCandidate::given(nullptr);
            auto script = remaining->front();
            remaining->erase(remaining->begin());
            return test::FakeCandidate::given(device->answer(std::move(script)));
        };
        auto candidate = std::make_shared<test::FakeCandidate>(loop.clock, "device", std::move(opener), delay);
        return std::make_shared<test::FakeConnector>(false, std::vector<sender::CandidatePtr>{candidate});
    }
    SendTarget toDevice(std::vector<FakeDevice::Script> scripts) {
        return SendTarget{device.identity().deviceId(), "Phone", connectorFor(std::move(scripts))};
    }
    /// Files of `size` bytes, each modified at a time of its own.
    static std::vector<transfer::OutgoingContent> files(std::vector<std::int64_t> sizes,
                                                        std::optional<std::string> mediaType = {}) {
        std::vector<transfer::OutgoingContent> content;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            message::OfferItem item{message::ItemKind::File, sizes[i], "f" + std::to_string(i) + ".bin",
                                    static_cast<std::int64_t>(1'600'000'000'000 + i), mediaType};
            auto bytes =
                test::MemoryItem::pattern(static_cast<std::size_t>(sizes[i]), static_cast<std::uint8_t>(i + 1));
            content.push_back(
                transfer::OutgoingContent{std::move(item), std::make_shared<test::MemoryItem>(std::move(bytes))});
        }
        return content;
    }

    /// Waits, in virtual time, for the next send of the process to end.
    OutgoingTransfers::Ended nextEnded() { return loop.run(next(&process->ended)); }
    /// The same without moving virtual time.
    OutgoingTransfers::Ended nextEndedNow() { return loop.runInRealTime(next(&process->ended)); }
    static asio::awaitable<OutgoingTransfers::Ended> next(core::async::Stream<OutgoingTransfers::Ended>* ended) {
        auto value = co_await ended->next();
        test::require(value.has_value(), "the ended stream went on");
        co_return std::move(*value);
    }

    /// Runs ready work and lets the pool's file writes land until `condition` holds, without moving
    /// virtual time; fails the test after a real-time guard.
    template <class Condition>
    void until(Condition condition, const char* what) {
        const auto guard = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            loop.idle();
            if (condition()) return;
            if (std::chrono::steady_clock::now() > guard) throw std::runtime_error(std::string("never: ") + what);
            std::this_thread::sleep_for(1ms);
        }
    }
    /// Gives pending file writes time to land, without moving virtual time.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            loop.idle();
            std::this_thread::sleep_for(1ms);
        }
    }

    /// The holds on disk now, as a fresh process would read them (expired ones excluded).
    std::vector<transfer::HeldSends::Held> storedHolds() {
        storage::FileDocumentStore documents(sandbox.path(), pool);
        storage::DocumentWrites quiet([](std::exception_ptr) {});
        transfer::HeldSends fresh(documents, clock(), quiet);
        return loop.runInRealTime(fresh.load()).waiting;
    }
    /// The history rows of sends, newest first.
    [[nodiscard]] std::vector<history::HistoryEntry> sentRows() const {
        std::vector<history::HistoryEntry> rows;
        for (const auto& entry : process->history.entries().value()) {
            if (entry.direction == Direction::Sent) rows.push_back(entry);
        }
        return rows;
    }
    [[nodiscard]] std::optional<trust::TrustedDevice> known(const core::protocol::DeviceId& id) const {
        for (const auto& device : process->trust.devices().value()) {
            if (device.id == id) return device;
        }
        return std::nullopt;
    }
    /// Makes the fake device known and verified: sends to it need no confirmation.
    void verifyDevice() {
        const auto& key = device.identity().staticKey().publicKey();
        loop.runInRealTime(process->trust.remember(device.identity().deviceId(),
                                                   std::vector<std::uint8_t>(key.begin(), key.end()), "Phone"));
        loop.runInRealTime(process->trust.markVerified(device.identity().deviceId()));
    }

    test::TestLoop loop;
    test::TempFolder sandbox;
    asio::thread_pool pool{2};
    core::crypto::OpenSslCryptoProvider crypto;
    std::vector<std::exception_ptr> reports;
    storage::DocumentWrites writes{[this](std::exception_ptr failure) { reports.push_back(failure); }};
    std::int64_t now = 1'700'000'000'000;
    FakeDevice device{loop, test::deviceHello("Phone")};
    std::shared_ptr<test::FakeNetworkMonitor> network = std::make_shared<test::FakeNetworkMonitor>();
    test::ScriptedConfirmer confirmer;
    std::unique_ptr<Process> process;
};

}  // namespace twn::shared::app::testing
