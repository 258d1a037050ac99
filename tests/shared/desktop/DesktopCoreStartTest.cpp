#include "shared/desktop/DesktopCore.hpp"

#include "InterfaceThread.hpp"
#include "core/async/Signal.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "shared/desktop/InstanceLock.hpp"
#include "shared/desktop/LinuxPlatformServices.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/RecordingDelivery.hpp"
#include "support/ScriptedConfirmer.hpp"
#include "support/TempFolder.hpp"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

/// A DNS-SD daemon that takes every operation and never answers: nothing leaves the process.
class QuietDnsSd final : public core::discovery::DnsSdBackend {
public:
    class Browse final : public core::discovery::BrowseOperations {
    public:
        explicit Browse(QuietDnsSd& owner) : owner_(owner) { ++owner_.browsing; }
        void resolve(core::discovery::OperationId, const core::discovery::ServiceKey&) override {}
        void lookUpAddresses(core::discovery::OperationId, const core::discovery::ServiceKey&,
                             const std::string&) override {}
        void cancel(core::discovery::OperationId) override {}
        asio::awaitable<void> stop() override {
            if (!stopped_) --owner_.browsing;
            stopped_ = true;
            co_return;
        }
        ~Browse() override {
            if (!stopped_) --owner_.browsing;
        }

    private:
        QuietDnsSd& owner_;
        bool stopped_ = false;
    };
    class Registered final : public core::discovery::Registration {
    public:
        asio::awaitable<void> withdraw() override { co_return; }
    };

    std::unique_ptr<core::discovery::BrowseOperations> browse(const std::string&,
                                                              core::discovery::BrowseReplies&) override {
        return std::make_unique<Browse>(*this);
    }
    std::unique_ptr<core::discovery::Registration> registerService(const core::discovery::Advertisement&,
                                                                   std::span<const std::uint8_t>,
                                                                   core::discovery::RegisterReplies&) override {
        return std::make_unique<Registered>();
    }

    /// Browses running now.
    std::atomic<int> browsing{0};
};

/// Listens nowhere: its one listener waits until it is closed.
class QuietListeners final : public receiving::ListenerFactory {
public:
    class Listening final : public receiving::Listener {
    public:
        [[nodiscard]] std::int32_t port() const override { return 5000; }
        asio::awaitable<std::optional<core::session::InboundConnection>> next() override {
            co_await closed_.wait();
            co_return std::nullopt;
        }
        void close() noexcept override { (void)closed_.complete(); }

    private:
        core::async::Signal closed_;
    };

    asio::awaitable<std::shared_ptr<receiving::Listener>> listen() override { co_return std::make_shared<Listening>(); }
};

/// A store that fails as a Secret Service does with a locked item.
class LockedSecrets final : public identity::SecretStore {
public:
    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        throw identity::SecretStoreException("the item stays locked");
        co_return std::nullopt;
    }
    asio::awaitable<void> write(std::span<const std::uint8_t>) override {
        throw identity::SecretStoreException("the item stays locked");
        co_return;
    }
};

class DesktopCoreStartTest : public ::testing::Test {
protected:
    /// One process's entry object with the Linux record, minus the network: a quiet DNS-SD daemon,
    /// no listening socket, a network that is always there.
    struct Process {
        explicit Process(InterfaceThread& ui, std::shared_ptr<QuietDnsSd> dnsSd)
            : core(ui.post(), [dnsSd](const DesktopCore::PlatformRequest& r) {
                  auto platform = linuxPlatformServices(r.dataDirectory, r.storage, r.confirmer, r.appVersion,
                                                        r.secrets, r.reportFailure, dnsSd, *r.io);
                  platform.listeners = std::make_shared<QuietListeners>();
                  platform.network = std::make_shared<test::FakeNetworkMonitor>();
                  return platform;
              }) {}

        DesktopCore core;
    };

    Outcome<app::StartResult> startReceiving(DesktopCore& core, const std::string& data,
                                             std::shared_ptr<identity::SecretStore> secrets = nullptr) {
        if (!secrets) secrets = core.fileSecrets(data + "/identity.key");
        return ui.await<app::StartResult>([&](auto done) {
            core.start(data, downloads, DownloadFolder::partialsOf(downloads), "1.0", delivery, confirmer, secrets,
                       nullptr, nullptr, std::move(done));
        });
    }
    Outcome<app::StartResult> startSending(DesktopCore& core, const std::string& data) {
        return ui.await<app::StartResult>([&](auto done) {
            core.startSending(data, root / "records", "1.0", confirmer, core.fileSecrets(data + "/identity.key"),
                              nullptr, std::move(done));
        });
    }

    static std::shared_ptr<app::Tarnwick> appOf(const Outcome<app::StartResult>& outcome) {
        const auto* ready = std::get_if<app::start_result::Ready>(&outcome.value());
        return ready ? ready->app : nullptr;
    }

    test::TempFolder root;
    const std::string data = root / "data";
    const std::string downloads = root / "Downloads";
    InterfaceThread ui;
    std::shared_ptr<test::RecordingDelivery> delivery = std::make_shared<test::RecordingDelivery>();
    std::shared_ptr<test::ScriptedConfirmer> confirmer = std::make_shared<test::ScriptedConfirmer>();
    std::shared_ptr<QuietDnsSd> dnsSd = std::make_shared<QuietDnsSd>();
};

TEST_F(DesktopCoreStartTest, OneReceivingProcessPerDataFolderAndASendOnlyOneBesideIt) {
    Process application(ui, dnsSd);
    auto first = startReceiving(application.core, data);
    ASSERT_TRUE(first.succeeded()) << messageOf(first.failure());
    ASSERT_NE(appOf(first), nullptr) << app::toString(first.value());

    Process second(ui, dnsSd);
    auto refused = startReceiving(second.core, data);
    ASSERT_FALSE(refused.succeeded());
    EXPECT_THROW((void)refused.value(), InstanceLockException);
    EXPECT_EQ(messageOf(refused.failure()),
              "another Tarnwick process is already receiving with the data folder " + data);

    Process sender(ui, dnsSd);
    auto sending = startSending(sender.core, data);
    ASSERT_TRUE(sending.succeeded()) << messageOf(sending.failure());
    EXPECT_NE(appOf(sending), nullptr);
    EXPECT_EQ(appOf(sending)->deviceId(), appOf(first)->deviceId()) << "one identity per data folder";
}

TEST_F(DesktopCoreStartTest, AStartWithoutAnEngineGivesTheLockBack) {
    {
        Process application(ui, dnsSd);
        auto noIdentity = startReceiving(application.core, data, std::make_shared<LockedSecrets>());
        ASSERT_TRUE(noIdentity.succeeded()) << messageOf(noIdentity.failure());
        const auto* result = std::get_if<app::start_result::NoIdentity>(&noIdentity.value());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(messageOf(result->cause), "the item stays locked");

        // The same object may start again, as another process may.
        auto again = startReceiving(application.core, data);
        ASSERT_TRUE(again.succeeded()) << messageOf(again.failure());
        EXPECT_NE(appOf(again), nullptr);
    }
    // Ending the entry object ends its engine and frees the data folder.
    Process next(ui, dnsSd);
    auto started = startReceiving(next.core, data);
    ASSERT_TRUE(started.succeeded()) << messageOf(started.failure());
    EXPECT_NE(appOf(started), nullptr);
}

TEST_F(DesktopCoreStartTest, PartialsInTheDestinationItselfAreRefusedBeforeAnythingStarts) {
    Process application(ui, dnsSd);
    auto refused = ui.await<app::StartResult>([&](auto done) {
        application.core.start(data, downloads, downloads + "/", "1.0", delivery, confirmer,
                               application.core.fileSecrets(data + "/identity.key"), nullptr, nullptr, std::move(done));
    });
    ASSERT_FALSE(refused.succeeded());
    EXPECT_THROW((void)refused.value(), std::invalid_argument);
    // No lock stays behind.
    EXPECT_NO_THROW((void)InstanceLock::acquire(data));
}

TEST_F(DesktopCoreStartTest, CancellingSendsWithoutAnyEndsAtOnceWhateverTheLimit) {
    Process sender(ui, dnsSd);
    auto started = startSending(sender.core, data);
    auto app = appOf(started);
    ASSERT_NE(app, nullptr);
    for (const std::int64_t limit :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{3000}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(limit);
        auto outcome = ui.await<void>([&](auto done) { sender.core.cancelSending(app, limit, std::move(done)); });
        EXPECT_TRUE(outcome.succeeded()) << messageOf(outcome.failure());
    }
}

TEST_F(DesktopCoreStartTest, TheSearchRunsUntilItsLastLookerStops) {
    Process sender(ui, dnsSd);
    auto app = appOf(startSending(sender.core, data));
    ASSERT_NE(app, nullptr);
    Watching first = sender.core.lookForDevices(app);
    Watching second = sender.core.lookForDevices(app);
    eventually([&] { return dnsSd->browsing.load() == 1; });

    first.stop();
    eventually([&] { return first.ended(); });
    EXPECT_EQ(dnsSd->browsing.load(), 1);

    second.stop();
    eventually([&] { return dnsSd->browsing.load() == 0; });
}

TEST_F(DesktopCoreStartTest, AnEmptyRecordsFolderIsAdopted) {
    Process application(ui, dnsSd);
    auto app = appOf(startReceiving(application.core, data));
    ASSERT_NE(app, nullptr);
    auto outcome = ui.await<void>([&](auto done) { application.core.adopt(app, root / "records", std::move(done)); });
    EXPECT_TRUE(outcome.succeeded()) << messageOf(outcome.failure());
}

TEST_F(DesktopCoreStartTest, CloseEndsTheEngineWithoutWaiting) {
    Process application(ui, dnsSd);
    auto app = appOf(startReceiving(application.core, data));
    ASSERT_NE(app, nullptr);
    Watching looking = application.core.lookForDevices(app);
    eventually([&] { return dnsSd->browsing.load() == 1; });
    application.core.close();
    application.core.close();
    eventually([&] { return looking.ended() && dnsSd->browsing.load() == 0; });

    auto late = ui.await<void>([&](auto done) { application.core.cancelSending(app, 3000, std::move(done)); });
    EXPECT_TRUE(core::async::isCancellation(late.failure()));
}

}  // namespace
}  // namespace twn::shared::desktop
