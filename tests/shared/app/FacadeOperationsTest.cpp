/*
 * Tests the application facade's day-to-day operations: adopting a records folder of trusted
 * devices and transfer history, sending to known devices, holding and cancelling incoming
 * transfers, and forgetting a device. Each test starts an app on a fixture machine and drives its
 * coroutines to completion with loop.runInRealTime. It then checks the published state (trust
 * devices, history entries, outgoing transfers, browser counters) and the machine's reports, where
 * storage failures surface. The helpers build transfer ids, one-item text offers, other machines'
 * identities and in-progress ledger records that the tests seed before the app starts.
 */
#include "FacadeFixture.hpp"

#include "core/admission/StorageException.hpp"
#include "shared/app/InMemoryContent.hpp"
#include "shared/history/TransferHistory.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/transfer/DocumentInboundRecordStore.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "shared/trust/TrustStore.hpp"
#include "support/MemoryInboundStorage.hpp"

namespace twn::shared::app::testing {
namespace {

namespace message = core::protocol::message;
using history::Direction;
using history::HistoryOutcome;

// Pads the decimal digits of n with leading '0' to 32 characters, so transferId(2) is 31 zeros
// followed by "2"; the parse result is dereferenced, so n must give a string the parser accepts.
message::TransferId transferId(int n) {
    std::string hex = std::to_string(n);
    return *message::TransferId::parse(std::string(32 - hex.size(), '0') + hex);
}

// One Text item of size 5 with its three optional fields left empty.
message::Offer textOffer(int n) {
    return message::Offer{transferId(n),
                          {message::OfferItem{message::ItemKind::Text, 5, std::nullopt, std::nullopt, std::nullopt}}};
}

class FacadeOperationsTest : public FacadeFixture {
protected:
    struct Other {
        DeviceId id;
        std::vector<std::uint8_t> key;
    };
    // Takes the identity of another fixture machine and copies its public key into a plain byte
    // vector, the form that remember and confirmForSending take.
    Other other(const std::string& name) {
        auto identity = identityOf(machine(name));
        const auto& key = identity.publicKey().bytes();
        return Other{identity.deviceId(), std::vector<std::uint8_t>(key.begin(), key.end())};
    }
    /// Transfer `n` of `sender`, in progress with some bytes held here.
    core::admission::InboundRecord inProgress(const DeviceId& sender, int n) const {
        // The fourth field, last activity, is the current time, so the record is not stale when
        // the app starts.
        return core::admission::InboundRecord{
            sender, textOffer(n), core::admission::InboundRecord::InProgress{}, nowMillis(), 2, false,
            false,  std::nullopt};
    }
    // Linear scan of a snapshot of the app's trusted devices; returns a copy of the matching
    // entry, or nullopt when the id is absent.
    [[nodiscard]] static std::optional<trust::TrustedDevice> known(Tarnwick& app, const DeviceId& id) {
        for (const auto& device : app.trust().devices().value()) {
            if (device.id == id) return device;
        }
        return std::nullopt;
    }
};

// The app first holds its own trust and history. A separate records folder is then written with
// independent stores, and adopting it must merge the two without overriding what the app already
// decided.
TEST_F(FacadeOperationsTest, AdoptingRecordsConfirmsOnlyWhatTheApplicationLeftOpenAndDoublesNoEntry) {
    auto& m = machine("app");
    auto& app = started(m);
    const auto unknown = other("unknown");
    const auto blocked = other("blocked");
    const auto confirmed = other("confirmed");
    const auto unconfirmed = other("unconfirmed");

    // Remembered but not confirmed, then blocked: the records below confirm this device, which the
    // app must not accept over its own block.
    loop.runInRealTime(app.trust().remember(blocked.id, blocked.key, "Blocked"));
    (void)loop.runInRealTime(app.trust().setBlocked(blocked.id, true));
    loop.runInRealTime(app.trust().confirmForSending(confirmed.id, confirmed.key, "Confirmed"));
    (void)loop.runInRealTime(app.trust().rename(confirmed.id, "My phone"));
    // Transfer 1 is also written into the records, to check that a shared entry is not doubled.
    loop.runInRealTime(
        app.history().record(Direction::Sent, unknown.id, "Unknown", textOffer(1), HistoryOutcome::Completed, 1000));

    const std::string records = m.folder + "/records";
    {
        // Standalone stores over the records folder; the block ends them before the files are read
        // and adopted.
        storage::FileDocumentStore documents(records, pool);
        // Write failures in this setup are dropped, so they never reach the machine's reports.
        storage::DocumentWrites quiet([](std::exception_ptr) {});
        trust::DocumentTrustedDeviceStore devices(documents, *crypto, quiet);
        // Clock from the fixture and a device callback that does nothing.
        trust::TrustStore trust(
            devices, [this] { return nowMillis(); }, [](DeviceId) -> asio::awaitable<void> { co_return; });
        // Each store loads its documents before it is changed, as the app's own stores do.
        loop.runInRealTime(trust.load());
        loop.runInRealTime(trust.confirmForSending(unknown.id, unknown.key, "Recorded name"));
        loop.runInRealTime(trust.confirmForSending(blocked.id, blocked.key, "Recorded blocked"));
        loop.runInRealTime(trust.confirmForSending(confirmed.id, confirmed.key, "Recorded confirmed"));
        (void)loop.runInRealTime(trust.rename(confirmed.id, "Recorded nickname"));
        // Only remembered, never confirmed for sending.
        loop.runInRealTime(trust.remember(unconfirmed.id, unconfirmed.key, "Never confirmed"));
        history::TransferHistory history(
            documents, [this] { return nowMillis(); }, quiet);
        loop.runInRealTime(history.load());
        loop.runInRealTime(
            history.record(Direction::Sent, unknown.id, "Unknown", textOffer(1), HistoryOutcome::Completed, 1000));
        loop.runInRealTime(
            history.record(Direction::Sent, unknown.id, "Unknown", textOffer(2), HistoryOutcome::Declined, 2000));
    }
    // Snapshot of both record files, compared after adoption to show they are left untouched.
    const auto recordedFiles = readFile(records + "/trusted-devices.json") + readFile(records + "/history.json");

    // Adoption reads the records through a fresh document store over the same folder.
    loop.runInRealTime(app.adopt(std::make_shared<storage::FileDocumentStore>(records, pool)));

    struct Case {
        const char* name;
        DeviceId id;
        bool isKnown;
        bool confirmedForSending;
        bool blocked;
        const char* displayName;
    };
    // Expected outcome per device: records may add a confirmed device or a confirmation, but a
    // block or nickname set in the app stays, and a device that was never confirmed is not
    // imported.
    const Case cases[] = {
        {"unknown here becomes known, confirmed", unknown.id, true, true, false, "Recorded name"},
        {"blocked here stays blocked", blocked.id, true, false, true, "Blocked"},
        {"confirmed here keeps its nickname", confirmed.id, true, true, false, "My phone"},
        {"never confirmed is not carried over", unconfirmed.id, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = known(app, c.id);
        ASSERT_EQ(device.has_value(), c.isKnown);
        // An absent device has no fields to check.
        if (!device) continue;
        EXPECT_EQ(device->confirmedForSending, c.confirmedForSending);
        EXPECT_EQ(device->blocked, c.blocked);
        EXPECT_EQ(device->displayName(), c.displayName);
    }
    const auto entries = app.history().entries().value();
    // Three recorded entries, with transfer 1 in both places, give two entries; transfer 2 (time
    // 2000) is listed before transfer 1 (time 1000).
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].transferId, transferId(2));
    EXPECT_EQ(entries[1].transferId, transferId(1));
    // The records folder is the caller's to remove: adopting changes nothing in it.
    EXPECT_EQ(readFile(records + "/trusted-devices.json") + readFile(records + "/history.json"), recordedFiles);
    EXPECT_TRUE(m.reports.empty());
}

// A folder that does not exist adopts as empty: state is unchanged, the folder is not created and
// nothing is listed as unreadable.
TEST_F(FacadeOperationsTest, AdoptingAnEmptyRecordsFolderChangesNothing) {
    auto& m = machine("app");
    auto& app = started(m);
    const auto phone = other("phone");
    loop.runInRealTime(app.trust().remember(phone.id, phone.key, "Phone"));
    loop.runInRealTime(
        app.history().record(Direction::Received, phone.id, "Phone", textOffer(1), HistoryOutcome::Completed, 1000));
    const auto devices = app.trust().devices().value();
    const auto entries = app.history().entries().value();
    const std::string records = m.folder + "/empty-records";

    loop.runInRealTime(app.adopt(std::make_shared<storage::FileDocumentStore>(records, pool)));

    EXPECT_EQ(app.trust().devices().value(), devices);
    EXPECT_EQ(app.history().entries().value(), entries);
    EXPECT_FALSE(std::filesystem::exists(records));
    EXPECT_TRUE(app.unreadable().value().empty());
}

// A device the app has never seen gets no transfer and causes no browse, while a remembered device
// gets one even when blocked. Browsing runs only while a send is listed.
TEST_F(FacadeOperationsTest, SendToKnownListsSendsToKnownDevicesOnlyAndBrowsesWhileOneIsListed) {
    auto& m = machine("app");
    auto& app = started(m);
    const auto stranger = other("stranger");
    const auto blocked = other("blocked");
    loop.runInRealTime(app.trust().remember(blocked.id, blocked.key, "Blocked"));
    (void)loop.runInRealTime(app.trust().setBlocked(blocked.id, true));

    EXPECT_EQ(app.sendToKnown(stranger.id, {*textContent("hello")}), nullptr);
    // Lets any work the refused send might have started run before the empty state is checked.
    settle();
    EXPECT_TRUE(app.outgoing().value().empty());
    EXPECT_EQ(m.browser->browses, 0);

    auto transfer = app.sendToKnown(blocked.id, {*textContent("hello")});
    ASSERT_NE(transfer, nullptr);
    EXPECT_EQ(transfer->targetName(), "Blocked");
    EXPECT_EQ(app.outgoing().value(), OutgoingTransfers::Active{transfer});
    until([&] { return m.browser->running == 1; }, "browsing while a send is listed");

    // The send gives up at its next step; that may be the end of its sighting wait.
    loop.run(app.cancelSending());

    EXPECT_TRUE(app.outgoing().value().empty());
    until([&] { return m.browser->running == 0; }, "browsing stopped with the last send");
    // One browse session covered the whole life of the send.
    EXPECT_EQ(m.browser->browses, 1);
    // With nothing listed it returns at once.
    loop.runInRealTime(app.cancelSending());
}

// The seeded ledger holds transfer 1 of the phone, and the platform storage fails on discard.
// Pause, resume and cancel answer whether the transfer was found, and a failed discard is reported
// but still ends the transfer.
TEST_F(FacadeOperationsTest, IncomingTransfersAreHeldAndCancelledThroughTheLedgerAndAStorageFailureCountsAsDone) {
    auto& m = machine("app");
    const auto phone = other("phone");
    seedLedger(m, {inProgress(phone.id, 1)});
    // Set before start so the app is built over the failing storage.
    m.platform.storage = failingStorage("discard");
    auto& app = started(m);

    // Transfer 2 is not in the ledger, so there is nothing to hold.
    EXPECT_FALSE(loop.runInRealTime(app.pauseIncoming(phone.id, transferId(2))));
    EXPECT_TRUE(loop.runInRealTime(app.pauseIncoming(phone.id, transferId(1))));
    EXPECT_TRUE(loop.runInRealTime(app.resumeIncoming(phone.id, transferId(1))));
    EXPECT_TRUE(m.reports.empty());

    EXPECT_TRUE(loop.runInRealTime(app.cancelIncoming(phone.id, transferId(1))));

    ASSERT_EQ(m.reportCount(), 1u);
    // The one report is the storage failure raised by the discard.
    EXPECT_THROW(std::rethrow_exception(m.reports[0]), core::admission::StorageException);
    // Cancelled all the same: nothing is left to cancel or hold.
    EXPECT_FALSE(loop.runInRealTime(app.cancelIncoming(phone.id, transferId(1))));
    EXPECT_FALSE(loop.runInRealTime(app.pauseIncoming(phone.id, transferId(1))));
    // The second cancel and the pause found nothing, so they caused no further storage call
    // failure.
    EXPECT_EQ(m.reportCount(), 1u);
}

// Forgetting the phone removes it from trust and also discards its in-progress incoming transfer;
// the failing discard is reported once and the transfer is gone afterwards.
TEST_F(FacadeOperationsTest, ForgettingADeviceDropsItsIncomingTransfersAndReportsAStorageFailure) {
    auto& m = machine("app");
    const auto phone = other("phone");
    seedLedger(m, {inProgress(phone.id, 1)});
    m.platform.storage = failingStorage("discard");
    auto& app = started(m);
    loop.runInRealTime(app.trust().remember(phone.id, phone.key, "Phone"));

    loop.runInRealTime(app.trust().forget(phone.id));

    EXPECT_FALSE(known(app, phone.id));
    ASSERT_EQ(m.reportCount(), 1u);
    EXPECT_THROW(std::rethrow_exception(m.reports[0]), core::admission::StorageException);
    EXPECT_FALSE(loop.runInRealTime(app.pauseIncoming(phone.id, transferId(1))));
}

}  // namespace
}  // namespace twn::shared::app::testing
