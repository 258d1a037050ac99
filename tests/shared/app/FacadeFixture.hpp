#pragma once
// Whole engines in one test process: each machine has its own folder with real document stores,
// a key file, real file storage of received items, listening sockets on 127.0.0.1 only, and fakes
// for DNS-SD (a browser that finds nothing and an advertiser that records what it announces). All
// machines share the test loop, its virtual clock and one supervisor scope.

#include "core/admission/StorageException.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/discovery/ServiceAdvertiser.hpp"
#include "core/discovery/ServiceBrowser.hpp"
#include "core/net/NetworkSockets.hpp"
#include "shared/app/PlatformServices.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/files/FileInboundStorage.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"
#include "shared/receiving/ListenException.hpp"
#include "shared/receiving/NetworkListenerFactory.hpp"
#include "shared/receiving/OpenConnection.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/FileDocumentStore.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/MemoryInboundStorage.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/ScriptedConfirmer.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace twn::shared::app::testing {

using namespace std::chrono_literals;
using core::protocol::DeviceId;

/// Listening sockets on 127.0.0.1 only, so that nothing of a test is reachable from elsewhere.
class LoopbackListeners final : public receiving::ListenerFactory {
public:
    asio::awaitable<std::shared_ptr<receiving::Listener>> listen() override {
        auto listener = co_await core::net::NetworkSockets::listen(0, asio::ip::make_address("127.0.0.1"));
        if (!listener) throw receiving::ListenException();
        co_return std::make_shared<receiving::NetworkListenerFactory::Listening>(std::move(listener));
    }
};

/// Records every advertisement; each stands until its task is cancelled.
class RecordingAdvertiser final : public core::discovery::ServiceAdvertiser {
public:
    asio::awaitable<void> advertise(core::discovery::Advertisement advertisement) override {
        names.push_back(advertisement.instanceName);
        ++running;
        struct Stop {
            int& running;
            ~Stop() { --running; }
        } stop{running};
        co_await never_.wait();
    }

    std::vector<std::string> names;
    int running = 0;

private:
    core::async::Signal never_;
};

/// A browse that finds nothing and runs until cancelled; counts the browses.
class SilentBrowser final : public core::discovery::ServiceBrowser {
public:
    asio::awaitable<void> browse(std::string /*serviceType*/, Collector /*collect*/) override {
        ++browses;
        ++running;
        struct Stop {
            int& running;
            ~Stop() { --running; }
        } stop{running};
        co_await never_.wait();
    }

    int browses = 0;
    int running = 0;

private:
    core::async::Signal never_;
};

/// A document store that counts what passes through to the store it wraps.
class CountingDocuments final : public storage::DocumentStore {
public:
    explicit CountingDocuments(std::shared_ptr<storage::DocumentStore> inner) : inner_(std::move(inner)) {}
    asio::awaitable<void> remove(std::string name) override {
        ++touches;
        co_await inner_->remove(std::move(name));
    }
    asio::awaitable<std::optional<storage::Bytes>> read(std::string name) override {
        ++touches;
        co_return co_await inner_->read(std::move(name));
    }
    asio::awaitable<void> write(std::string name, storage::Bytes content) override {
        ++touches;
        co_await inner_->write(std::move(name), std::move(content));
    }

    int touches = 0;

private:
    std::shared_ptr<storage::DocumentStore> inner_;
};

class FacadeFixture : public ::testing::Test {
protected:
    /// One device: its folder, its platform record, and its facade once started.
    struct Machine {
        Machine(FacadeFixture& f, const std::string& name)
            : folder(f.sandbox / name),
              documents(std::make_shared<CountingDocuments>(
                  std::make_shared<storage::FileDocumentStore>(folder + "/documents", f.pool))),
              secrets(std::make_shared<identity::FileSecretStore>(folder + "/identity.key", f.pool)),
              storage(std::make_shared<files::FileInboundStorage>(folder + "/partials", folder + "/received", *f.crypto,
                                                                  delivery, f.pool, [](const files::StoredFile&) {})) {
            std::filesystem::create_directories(folder + "/received");
            platform.crypto = f.crypto;
            platform.secrets = secrets;
            platform.documents = documents;
            platform.storage = storage;
            platform.listeners = std::make_shared<LoopbackListeners>();
            platform.browser = browser;
            platform.advertiser = advertiser;
            core::async::Clock* clock = &f.loop.clock;
            platform.open = [clock](core::discovery::Endpoint endpoint) {
                return receiving::openConnection(std::move(endpoint), *clock);
            };
            platform.confirmer = confirmer;
            platform.platform = "linux";
            platform.defaultDeviceName = "Box " + name;
            platform.appVersion = "1.0";
            platform.accepts = {core::protocol::message::ItemKind::File, core::protocol::message::ItemKind::Text,
                                core::protocol::message::ItemKind::Notification};
            platform.nowMillis = [&f] { return f.nowMillis(); };
            platform.network = std::make_shared<test::FakeNetworkMonitor>();
            platform.clock = std::shared_ptr<core::async::Clock>(std::shared_ptr<void>(), clock);
            platform.reportFailure = [this](std::exception_ptr failure) {
                std::lock_guard lock(reportsMutex);
                reports.push_back(std::move(failure));
            };
        }

        [[nodiscard]] std::size_t reportCount() {
            std::lock_guard lock(reportsMutex);
            return reports.size();
        }

        std::string folder;
        std::shared_ptr<CountingDocuments> documents;
        std::shared_ptr<identity::FileSecretStore> secrets;
        test::RecordingDelivery delivery;
        std::shared_ptr<files::FileInboundStorage> storage;
        std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
        std::shared_ptr<SilentBrowser> browser = std::make_shared<SilentBrowser>();
        std::shared_ptr<test::ScriptedConfirmer> confirmer = std::make_shared<test::ScriptedConfirmer>();
        PlatformServices platform;
        std::mutex reportsMutex;
        std::vector<std::exception_ptr> reports;
        std::shared_ptr<Tarnwick> app;
    };

    ~FacadeFixture() override {
        auto closing = loop.start(scope.close());
        loop.finishInRealTime(closing);
        apps_.clear();
        machines_.clear();
        pool.join();
    }

    /// Wall-clock milliseconds that follow the virtual clock.
    [[nodiscard]] std::int64_t nowMillis() const {
        return baseMillis + std::chrono::duration_cast<std::chrono::milliseconds>(loop.clock.now().sinceOrigin).count();
    }

    Machine& machine(const std::string& name) {
        machines_.push_back(std::make_unique<Machine>(*this, name));
        return *machines_.back();
    }

    /// Starts the application role on `m` and gives the result.
    StartResult startApp(Machine& m) {
        auto platform = std::make_shared<const PlatformServices>(m.platform);
        auto result = loop.runInRealTime(Tarnwick::start(scope, std::move(platform), pool));
        keep(m, result);
        return result;
    }
    /// Starts the sender role on `m` with its records in the folder `records`.
    StartResult startSender(Machine& m, const std::string& records) {
        auto platform = std::make_shared<const PlatformServices>(m.platform);
        auto store = std::make_shared<storage::FileDocumentStore>(records, pool);
        auto result = loop.runInRealTime(Tarnwick::startSending(scope, std::move(platform), std::move(store), pool));
        keep(m, result);
        return result;
    }
    Tarnwick& started(Machine& m) {
        auto result = startApp(m);
        if (!m.app) throw std::runtime_error("no start: " + toString(result));
        return *m.app;
    }

    /// The identity `m` will start with, made now in its key file.
    core::channel::DeviceIdentity identityOf(Machine& m) {
        auto loaded = loop.runInRealTime(identity::loadOrCreateIdentity(*crypto, *m.secrets));
        return std::move(std::get<identity::IdentityResult::Ready>(loaded).identity);
    }

    /// Writes `records` into the ledger's document of `m`, as an earlier process left them.
    void seedLedger(Machine& m, const std::vector<core::admission::InboundRecord>& records) {
        storage::FileDocumentStore documents(m.folder + "/documents", pool);
        storage::DocumentWrites quiet([](std::exception_ptr) {});
        transfer::DocumentInboundRecordStore store(documents, quiet);
        for (const auto& record : records) loop.runInRealTime(store.save(record));
    }
    /// Received items kept in memory, whose calls of a kind ("discard", "deleteOrphans") fail as
    /// storage failures.
    static std::shared_ptr<test::MemoryInboundStorage> failingStorage(std::string kind) {
        auto storage = std::make_shared<test::MemoryInboundStorage>();
        storage->onCall = [kind](const std::string& call) {
            if (call.starts_with(kind)) throw core::admission::StorageException("disk gone");
        };
        return storage;
    }

    /// Runs ready work and lets sockets and file threads work until `condition` holds, without moving
    /// virtual time; fails the test after a real-time guard.
    void until(const std::function<bool()>& condition, const std::string& what) {
        const auto guard = std::chrono::steady_clock::now() + test::TestLoop::HANG_GUARD;
        for (;;) {
            loop.idle();
            if (condition()) return;
            if (std::chrono::steady_clock::now() > guard) throw std::runtime_error("never: " + what);
            loop.context.restart();
            loop.context.run_one_for(std::chrono::milliseconds(2));
        }
    }
    /// Lets pending file work land, without moving virtual time.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            loop.idle();
            loop.context.restart();
            loop.context.run_one_for(std::chrono::milliseconds(1));
        }
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TestLoop loop;
    test::TempFolder sandbox;
    asio::thread_pool pool{2};
    std::shared_ptr<const core::crypto::CryptoProvider> crypto =
        std::make_shared<core::crypto::OpenSslCryptoProvider>();
    std::int64_t baseMillis = 1'700'000'000'000;
    core::async::TaskScope scope{loop.executor(), core::async::TaskScope::Kind::Supervisor};

private:
    /// Every facade lives until the scope is closed, also one whose machine started another since.
    void keep(Machine& m, const StartResult& result) {
        const auto* ready = std::get_if<start_result::Ready>(&result);
        if (!ready) return;
        m.app = ready->app;
        apps_.push_back(ready->app);
    }

    std::vector<std::unique_ptr<Machine>> machines_;
    std::vector<std::shared_ptr<Tarnwick>> apps_;
};

}  // namespace twn::shared::app::testing
