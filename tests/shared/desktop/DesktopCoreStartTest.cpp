#include "shared/desktop/DesktopCore.hpp"

#include "InterfaceThread.hpp"
#include "QuietPlatform.hpp"
#include "core/async/Signal.hpp"
#include "shared/app/Tarnwick.hpp"
#include "shared/desktop/DownloadFolder.hpp"
#include "shared/desktop/InstanceLock.hpp"
#include "shared/identity/SecretStoreException.hpp"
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
    struct Process {
        explicit Process(InterfaceThread& ui, std::shared_ptr<QuietDnsSd> dnsSd)
            : core(ui.post(), quietPlatform(std::move(dnsSd))) {}

        DesktopCore core;
    };

    Outcome<EngineStart> startReceiving(DesktopCore& core, const std::string& data,
                                        std::shared_ptr<identity::SecretStore> secrets = nullptr) {
        if (!secrets) secrets = core.fileSecrets(data + "/identity.key");
        return ui.await<EngineStart>([&](auto done) {
            core.start(data, downloads, DownloadFolder::partialsOf(downloads), "1.0", delivery, confirmer, secrets,
                       nullptr, nullptr, std::move(done));
        });
    }
    Outcome<EngineStart> startSending(DesktopCore& core, const std::string& data) {
        return ui.await<EngineStart>([&](auto done) {
            core.startSending(data, root / "records", "1.0", confirmer, core.fileSecrets(data + "/identity.key"),
                              nullptr, std::move(done));
        });
    }

    static std::optional<Engine> engineOf(const Outcome<EngineStart>& outcome) {
        const auto* ready = std::get_if<engine_start::Ready>(&outcome.value());
        if (!ready) return std::nullopt;
        return ready->engine;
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
    ASSERT_TRUE(engineOf(first).has_value());

    Process second(ui, dnsSd);
    auto refused = startReceiving(second.core, data);
    ASSERT_FALSE(refused.succeeded());
    EXPECT_THROW((void)refused.value(), InstanceLockException);
    EXPECT_EQ(messageOf(refused.failure()),
              "another Tarnwick process is already receiving with the data folder " + data);

    Process sender(ui, dnsSd);
    auto sending = startSending(sender.core, data);
    ASSERT_TRUE(sending.succeeded()) << messageOf(sending.failure());
    ASSERT_TRUE(engineOf(sending).has_value());
    EXPECT_EQ(engineOf(sending)->deviceId(), engineOf(first)->deviceId()) << "one identity per data folder";
}

TEST_F(DesktopCoreStartTest, AStartWithoutAnEngineGivesTheLockAndItsPlatformRecordBack) {
    {
        Process application(ui, dnsSd);
        // Held by this test and the platform builder; each record built holds it once more.
        const long unbuilt = dnsSd.use_count();
        // Each Try Again on a locked keyring is one more refused start.
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto noIdentity = startReceiving(application.core, data, std::make_shared<LockedSecrets>());
            ASSERT_TRUE(noIdentity.succeeded()) << messageOf(noIdentity.failure());
            const auto* result = std::get_if<engine_start::NoIdentity>(&noIdentity.value());
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(messageOf(result->cause), "the item stays locked");
            // Its record (with the discovery thread of the real one) is not kept until the end.
            eventually([&] { return dnsSd.use_count() == unbuilt; });
        }

        // The same object may start again, as another process may.
        auto again = startReceiving(application.core, data);
        ASSERT_TRUE(again.succeeded()) << messageOf(again.failure());
        EXPECT_TRUE(engineOf(again).has_value());
    }
    // Ending the entry object ends its engine and frees the data folder.
    Process next(ui, dnsSd);
    auto started = startReceiving(next.core, data);
    ASSERT_TRUE(started.succeeded()) << messageOf(started.failure());
    EXPECT_TRUE(engineOf(started).has_value());
}

TEST_F(DesktopCoreStartTest, PartialsInTheDestinationItselfAreRefusedBeforeAnythingStarts) {
    Process application(ui, dnsSd);
    auto refused = ui.await<EngineStart>([&](auto done) {
        application.core.start(data, downloads, downloads + "/", "1.0", delivery, confirmer,
                               application.core.fileSecrets(data + "/identity.key"), nullptr, nullptr, std::move(done));
    });
    ASSERT_FALSE(refused.succeeded());
    EXPECT_THROW((void)refused.value(), std::invalid_argument);
    // No lock stays behind.
    EXPECT_NO_THROW((void)InstanceLock::acquire(data));
}

TEST_F(DesktopCoreStartTest, CancellingSendsWithoutAnyNeverWaitsOutItsLimit) {
    Process sender(ui, dnsSd);
    auto started = startSending(sender.core, data);
    auto engine = engineOf(started);
    ASSERT_TRUE(engine.has_value());
    // Every positive limit here outlasts the test's hang guard: a cancel that waited for its limit
    // instead of for the (no) running sends would never complete.
    constexpr std::int64_t ONE_HOUR = 3'600'000;
    for (const std::int64_t limit :
         {std::int64_t{0}, std::int64_t{-1}, ONE_HOUR, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(limit);
        auto outcome = ui.await<void>([&](auto done) { engine->cancelSending(limit, std::move(done)); });
        EXPECT_TRUE(outcome.succeeded()) << messageOf(outcome.failure());
    }

    // A limit of zero or less does not even reach the core: it completes when the core is gone,
    // where a cancel that goes through the core ends as cancelled.
    sender.core.close();
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{-1}}) {
        SCOPED_TRACE(limit);
        auto outcome = ui.await<void>([&](auto done) { engine->cancelSending(limit, std::move(done)); });
        EXPECT_TRUE(outcome.succeeded()) << messageOf(outcome.failure());
    }
    auto throughTheCore = ui.await<void>([&](auto done) { engine->cancelSending(ONE_HOUR, std::move(done)); });
    EXPECT_TRUE(core::async::isCancellation(throughTheCore.failure()));
}

TEST_F(DesktopCoreStartTest, TheSearchRunsUntilItsLastLookerStops) {
    Process sender(ui, dnsSd);
    auto engine = engineOf(startSending(sender.core, data));
    ASSERT_TRUE(engine.has_value());
    Watching first = engine->lookForDevices();
    Watching second = engine->lookForDevices();
    eventually([&] { return dnsSd->browsing.load() == 1; });

    first.stop();
    eventually([&] { return first.ended(); });
    // The end of the first looker's task comes before the core stops a browse for it; a call
    // through the core afterwards gives the core its turn before the browse is counted.
    auto turn = ui.await<void>([&](auto done) { engine->cancelSending(1, std::move(done)); });
    ASSERT_TRUE(turn.succeeded()) << messageOf(turn.failure());
    EXPECT_EQ(dnsSd->browsing.load(), 1);
    EXPECT_FALSE(second.ended());

    second.stop();
    eventually([&] { return dnsSd->browsing.load() == 0; });
    EXPECT_EQ(dnsSd->browsesStarted.load(), 1) << "one browse served both lookers";
}

TEST_F(DesktopCoreStartTest, AnEmptyRecordsFolderIsAdopted) {
    Process application(ui, dnsSd);
    auto engine = engineOf(startReceiving(application.core, data));
    ASSERT_TRUE(engine.has_value());
    auto outcome = ui.await<void>([&](auto done) { engine->adopt(root / "records", std::move(done)); });
    EXPECT_TRUE(outcome.succeeded()) << messageOf(outcome.failure());
}

TEST_F(DesktopCoreStartTest, CloseEndsTheEngineWithoutWaiting) {
    Process application(ui, dnsSd);
    auto engine = engineOf(startReceiving(application.core, data));
    ASSERT_TRUE(engine.has_value());
    Watching looking = engine->lookForDevices();
    eventually([&] { return dnsSd->browsing.load() == 1; });
    application.core.close();
    application.core.close();
    eventually([&] { return looking.ended() && dnsSd->browsing.load() == 0; });

    auto late = ui.await<void>([&](auto done) { engine->cancelSending(3000, std::move(done)); });
    EXPECT_TRUE(core::async::isCancellation(late.failure()));
}

}  // namespace
}  // namespace twn::shared::desktop
