/*
 * Tests how the application facade starts and runs its background work: a locked secret store in
 * both start roles, defaults on a fresh folder, receiving that follows the settings and a
 * suspension flag, stored settings, periodic expiry sweeps of the inbound ledger, a failed
 * clean-up, and ending everything by closing the scope. advertised and off read the published
 * receiving state. completedRecord builds ledger records timed against the ledger lifetime, and
 * storedRecords reads the ledger document back through a separate store as a new process would.
 * Time-dependent checks advance the loop's clock and poll with until.
 */
#include "FacadeFixture.hpp"

#include "core/admission/StorageException.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "shared/identity/SecretStoreException.hpp"
#include "shared/settings/Settings.hpp"
#include "shared/settings/SettingsRepository.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "support/MemoryInboundStorage.hpp"

namespace twn::shared::app::testing {
namespace {

namespace message = core::protocol::message;
using receiving::On;

/// A secret store behind a locked keyring.
class LockedSecrets final : public identity::SecretStore {
public:
    // Both methods throw before any result; the unreachable co_return only makes each function a
    // coroutine.
    asio::awaitable<std::optional<core::crypto::SecretBytes>> read() override {
        throw identity::SecretStoreException("the keyring is locked");
        co_return std::nullopt;
    }
    asio::awaitable<void> write(std::span<const std::uint8_t>) override {
        throw identity::SecretStoreException("the keyring is locked");
        co_return;
    }
};

class FacadeStartTest : public FacadeFixture {
protected:
    // True only when receiving is On and already advertised; On while advertising has not yet
    // begun counts as false.
    static bool advertised(const Tarnwick& app) {
        const auto state = app.receiving().value();
        const auto* on = std::get_if<On>(&state);
        return on && on->advertised;
    }
    static bool off(const Tarnwick& app) { return std::holds_alternative<receiving::Off>(app.receiving().value()); }

    /// A completed transfer record of `sender` whose record expires `after` the start.
    core::admission::InboundRecord completedRecord(const DeviceId& sender, int n, std::chrono::minutes after) {
        std::string hex(32, '0');
        // The last hex digit is '0' + n, so n must be 0 to 9; n = 1 gives 31 zeros then "1".
        hex.back() = static_cast<char>('0' + n);
        message::Offer offer{
            *message::TransferId::parse(hex),
            {message::OfferItem{message::ItemKind::Text, 3, std::nullopt, std::nullopt, std::nullopt}}};
        // Last activity lies LIFETIME minus after in the past, so the record turns stale `after`
        // into the test; with after = 2 min it is stale two minutes after start.
        const auto lastActivity = nowMillis() - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    core::admission::InboundLedger::LIFETIME - after)
                                                    .count();
        return core::admission::InboundRecord{
            sender, offer, core::admission::InboundRecord::Completed{}, lastActivity, 0, false, false, std::nullopt};
    }
    /// The transfer ids in the ledger's document, as a new process would read it.
    std::vector<std::string> storedRecords(Machine& m) {
        // A fresh store over the app's documents folder, independent of the running app's stores.
        storage::FileDocumentStore documents(m.folder + "/documents", pool);
        storage::DocumentWrites quiet([](std::exception_ptr) {});
        transfer::DocumentInboundRecordStore records(documents, quiet);
        std::vector<std::string> ids;
        for (const auto& record : loop.runInRealTime(records.all())) ids.push_back(record.transferId().toString());
        return ids;
    }
};

TEST_F(FacadeStartTest, ALockedSecretStoreGivesNoIdentityAndTouchesNoDocumentInEitherRole) {
    // The same expectations hold for the application role and the sender role, which is given a
    // records folder.
    for (const bool sender : {false, true}) {
        SCOPED_TRACE(sender ? "sender role" : "application role");
        auto& m = machine(sender ? "sender" : "app");
        m.platform.secrets = std::make_shared<LockedSecrets>();

        const auto result = sender ? startSender(m, m.folder + "/records") : startApp(m);

        const auto* none = std::get_if<start_result::NoIdentity>(&result);
        ASSERT_NE(none, nullptr) << toString(result);
        ASSERT_TRUE(none->cause);
        // The cause's message appears in the text form of the result.
        EXPECT_EQ(toString(result), "NoIdentity(cause=the keyring is locked)");
        EXPECT_THROW(std::rethrow_exception(none->cause), identity::SecretStoreException);
        // The identity fails before any document is read or written, so neither folder is created,
        // nothing is advertised and no background task remains in the scope.
        EXPECT_EQ(m.documents->touches, 0);
        EXPECT_FALSE(std::filesystem::exists(m.folder + "/documents"));
        EXPECT_FALSE(std::filesystem::exists(m.folder + "/records"));
        EXPECT_TRUE(m.advertiser->names.empty());
        EXPECT_EQ(scope.activeChildren(), 0u);
    }
}

TEST_F(FacadeStartTest, AFreshFolderStartsFromDefaultsAndReceivesUnderTheDefaultName) {
    auto& m = machine("a");
    auto& app = started(m);

    EXPECT_EQ(app.settings().settings().value(), settings::Settings{});
    EXPECT_TRUE(app.history().entries().value().empty());
    EXPECT_TRUE(app.trust().devices().value().empty());
    EXPECT_TRUE(app.nearby().value().empty());
    EXPECT_TRUE(app.outgoing().value().empty());
    EXPECT_EQ(app.deviceId(), identityOf(m).deviceId());
    // The hello is built from the default settings: the fixture machine "a" gives the name "Box
    // a".
    EXPECT_EQ(message::toString(app.hello()),
              "Hello(name=Box a, platform=linux, app=1.0, maxRecord=262144, accepts=[File, Text, Notification])");

    until([&] { return advertised(app); }, "advertised");
    EXPECT_EQ(m.advertiser->names, std::vector<std::string>{"Box a"});
    // Nothing is looking for devices, so no browse has started.
    EXPECT_EQ(m.browser->browses, 0);
    EXPECT_TRUE(app.unsaved().value().empty());
    EXPECT_TRUE(app.unreadable().value().empty());
    EXPECT_TRUE(m.reports.empty());
}

// Receiving is on only while the settings enable it and no suspension is set. The advertiser
// restarts after each change, and names records one entry per advertising start.
TEST_F(FacadeStartTest, ReceivingFollowsTheSettingsAndTheSuspensionWithoutARestart) {
    auto& m = machine("a");
    auto& app = started(m);
    until([&] { return advertised(app); }, "advertised");

    auto rename = [](settings::Settings s) {
        s.deviceName = "Desk";
        return s;
    };
    loop.runInRealTime(app.settings().update(rename));
    until([&] { return m.advertiser->names.back() == "Desk" && advertised(app); }, "advertised as Desk");
    EXPECT_EQ(app.hello().name, "Desk");

    app.suspendReceiving(true);
    until([&] { return off(app) && m.advertiser->running == 0; }, "off while suspended");
    // Suspension does not touch the stored receiving setting.
    EXPECT_TRUE(app.settings().settings().value().receiving);

    app.suspendReceiving(false);
    until([&] { return advertised(app); }, "back on");
    EXPECT_EQ(m.advertiser->names.back(), "Desk");

    auto stop = [](settings::Settings s) {
        s.receiving = false;
        return s;
    };
    loop.runInRealTime(app.settings().update(stop));
    until([&] { return off(app) && m.advertiser->running == 0; }, "off by the settings");

    // Suspended and switched back on in the settings: still off until the suspension ends.
    app.suspendReceiving(true);
    auto start = [](settings::Settings s) {
        s.receiving = true;
        return s;
    };
    loop.runInRealTime(app.settings().update(start));
    // Lets the settings change take effect before checking that it did not switch receiving on.
    settle();
    EXPECT_TRUE(off(app));
    app.suspendReceiving(false);
    until([&] { return advertised(app); }, "on again");
    // One name per advertising start: the first start, after the rename, after the first
    // suspension ended, and after the last one.
    EXPECT_EQ(m.advertiser->names, (std::vector<std::string>{"Box a", "Desk", "Desk", "Desk"}));
}

TEST_F(FacadeStartTest, StoredSettingsThatDoNotReceiveAdvertiseNothingUntilReceivingIsSwitchedOn) {
    auto& m = machine("a");
    {
        storage::FileDocumentStore documents(m.folder + "/documents", pool);
        storage::DocumentWrites quiet([](std::exception_ptr) {});
        settings::SettingsRepository stored(documents, quiet);
        loop.runInRealTime(stored.load());
        auto off = [](settings::Settings s) {
            s.receiving = false;
            return s;
        };
        loop.runInRealTime(stored.update(off));
    }
    auto& app = started(m);
    settle();
    EXPECT_TRUE(off(app));
    EXPECT_TRUE(m.advertiser->names.empty());

    auto on = [](settings::Settings s) {
        s.receiving = true;
        return s;
    };
    loop.runInRealTime(app.settings().update(on));
    until([&] { return advertised(app); }, "advertised once switched on");
    EXPECT_EQ(m.advertiser->names, std::vector<std::string>{"Box a"});
}

// Records stale 2 and 7 minutes after start; sweeps run 5 minutes after start and then every 5
// minutes, so each one removes only the records already stale.
TEST_F(FacadeStartTest, StaleIncomingRecordsExpireFiveMinutesAfterStartAndEveryFiveMinutes) {
    auto& m = machine("a");
    const auto sender = identityOf(machine("other")).deviceId();
    seedLedger(m, {completedRecord(sender, 1, 2min), completedRecord(sender, 2, 7min)});
    started(m);
    const std::string first = "00000000000000000000000000000001";
    const std::string second = "00000000000000000000000000000002";

    struct Step {
        std::chrono::seconds advance;
        std::vector<std::string> left;
    };
    const Step steps[] = {
        {4min + 59s, {first, second}},  // the first is stale since 2 min, the sweep not yet due
        {1s, {second}},                 // the first sweep, 5 min after start
        {4min + 59s, {second}},         // stale since 7 min
        {1s, {}},                       // the second sweep
    };
    // Each pass waits its interval from the end of the one before: time moves on only once the
    // sweep sleeps again.
    settle();
    // The number of pending timer waits while the sweep sleeps; matching it again means the pass
    // is over and its next interval has begun.
    const auto asleep = loop.clock.pendingWaits();
    for (const auto& step : steps) {
        loop.advance(step.advance);
        // When both records are expected to remain, no sweep is due, so a settle is enough;
        // otherwise poll until the sweep's removal shows up in the document.
        if (step.left.size() == 2) {
            settle();
            EXPECT_EQ(storedRecords(m), step.left);
        } else {
            until([&] { return storedRecords(m) == step.left; }, "swept");
        }
        until([&] { return loop.clock.pendingWaits() == asleep; }, "the sweep asleep again");
    }
    EXPECT_TRUE(m.reports.empty());
}

TEST_F(FacadeStartTest, AFailedCleanUpIsReportedOnceAndTheStartGoesOn) {
    auto& m = machine("a");
    // The orphan clean-up at start fails, yet the start still completes and receiving begins; the
    // failure is reported exactly once.
    m.platform.storage = failingStorage("deleteOrphans");

    auto result = startApp(m);

    ASSERT_TRUE(std::holds_alternative<start_result::Ready>(result)) << toString(result);
    until([&] { return advertised(*m.app); }, "the server receives");
    ASSERT_EQ(m.reportCount(), 1u);
    EXPECT_THROW(std::rethrow_exception(m.reports[0]), core::admission::StorageException);
}

// With the server advertising, a device lookup and a send waiting for a sighting all running,
// closing the scope must end each of them and leave receiving off.
TEST_F(FacadeStartTest, CancellingTheScopeEndsEveryLoopOfTheEngine) {
    auto& m = machine("a");
    auto& app = started(m);
    until([&] { return advertised(app); }, "advertised");
    auto looking = scope.launch(app.lookForDevices());
    // A send that waits for its device to be sighted.
    const auto other = identityOf(machine("b"));
    const auto& key = other.publicKey().bytes();
    loop.runInRealTime(app.trust().remember(other.deviceId(), std::vector<std::uint8_t>(key.begin(), key.end()), "B"));
    ASSERT_TRUE(app.sendToKnown(other.deviceId(), {*textContent("hi")}));
    settle();
    EXPECT_GT(scope.activeChildren(), 0u);

    // Starts the close as a task and drives the loop until it finishes.
    auto closing = loop.start(scope.close());
    loop.finishInRealTime(closing);

    EXPECT_TRUE(closing.done());
    EXPECT_EQ(scope.activeChildren(), 0u);
    EXPECT_TRUE(test::endedCancelled(looking));
    EXPECT_EQ(m.advertiser->running, 0);
    EXPECT_EQ(m.browser->running, 0);
    EXPECT_TRUE(off(app));
}

}  // namespace
}  // namespace twn::shared::app::testing
