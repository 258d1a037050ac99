/*
 * Tests TrustStore over a DocumentTrustedDeviceStore that keeps its rows in the fixture's
 * in-memory documents, with a clock that returns the fixture's `now` and a forget callback that a
 * test can swap. Each step runs a store coroutine to the end on the fixture loop and then reads
 * the result back through `devices()` or `get`. The devices come from TrustFixture with real keys,
 * so their ids match their keys. The tests cover creating and refreshing rows, blocking,
 * verified-only permissions, send confirmation, renaming, name collisions, presentation, ordering
 * and forgetting.
 */
#include "TrustFixture.hpp"
#include "core/protocol/text/DisplayText.hpp"
#include "shared/trust/TrustStore.hpp"

namespace twn::shared::trust::testing {
namespace {

using core::protocol::DeviceId;
using core::protocol::text::DisplayText;

class TrustStoreTest : public TrustFixture {
protected:
    // Loads once before each test, so every test starts from whatever the fixture's documents
    // hold.
    TrustStoreTest() { loop.run(trust.load()); }

    void remember(const Keyed& d, const std::string& name) { loop.run(trust.remember(d.id, d.publicKey, name)); }
    // Searches `devices()` one by one and throws for an id it does not hold, so a test that reads
    // a device it never stored fails by exception.
    [[nodiscard]] TrustedDevice get(const Keyed& d) const {
        for (const auto& device : trust.devices().value()) {
            if (device.id == d.id) return device;
        }
        throw std::runtime_error("unknown device");
    }
    // Gives back the bool a store operation returns, so tests can assert whether the store allowed
    // the change.
    bool run(asio::awaitable<bool> operation) { return loop.run(std::move(operation)); }

    // Declared before `trust`, and members are built in declaration order, so the store exists
    // before TrustStore is given it.
    DocumentTrustedDeviceStore store{documents, crypto, writes};
    std::vector<DeviceId> forgotten;
    std::function<asio::awaitable<void>(DeviceId)> onForgotten = [this](DeviceId id) -> asio::awaitable<void> {
        forgotten.push_back(id);
        co_return;
    };
    // The callback calls whatever `onForgotten` holds when a forget happens, so a test can replace
    // `onForgotten` after construction.
    TrustStore trust{store, [this] { return now; }, [this](DeviceId id) { return onForgotten(std::move(id)); }};
};

TEST_F(TrustStoreTest, RememberCreatesAFreshDeviceAndRefreshesOnlyNameAndTime) {
    const Keyed a = device(1);
    remember(a, "Phone");
    TrustedDevice created = get(a);
    // The id, key, given name and both times equal to `now` come from `remember`; every flag
    // starts off.
    EXPECT_EQ(created, (TrustedDevice{a.id, a.keyHex, "Phone", std::nullopt, now, now, false, false, false, false,
                                      false, std::nullopt}));
    // The device is verified before the second `remember`, to show that a refresh keeps the flag.
    EXPECT_TRUE(run(trust.markVerified(a.id)));
    const std::int64_t first = now;
    now += 10;
    remember(a, "Renamed");
    created = get(a);
    EXPECT_EQ(created.givenName, "Renamed");
    EXPECT_EQ(created.firstSeen, first);
    EXPECT_EQ(created.lastSeen, now);
    EXPECT_TRUE(created.verified);
}

// `seen` and `notePlatform` only change devices already stored. For a blocked device, `seen`
// changes nothing, even 50 ticks later with a new name.
TEST_F(TrustStoreTest, SeenAndNotePlatformNeverCreateAndSeenLeavesABlockedDeviceAlone) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    loop.run(trust.seen(b.id, "X"));
    loop.run(trust.notePlatform(b.id, "linux"));
    EXPECT_TRUE(trust.devices().value().empty());
    remember(a, "Phone");
    EXPECT_TRUE(run(trust.setBlocked(a.id, true)));
    const TrustedDevice blocked = get(a);
    now += 50;
    loop.run(trust.seen(a.id, "Other"));
    EXPECT_EQ(get(a), blocked);
    // "Linux" leaves the platform unset, while "linux" is stored as given.
    loop.run(trust.notePlatform(a.id, "Linux"));
    EXPECT_EQ(get(a).platform, std::nullopt);
    loop.run(trust.notePlatform(a.id, "linux"));
    EXPECT_EQ(get(a).platform, std::optional<std::string>("linux"));
}

TEST_F(TrustStoreTest, VerifiedOnlyPermissionsAreRefusedToUnverifiedOrBlockedDevices) {
    const Keyed a = device(1);
    const Keyed unknown = device(9);
    remember(a, "Phone");
    // The write count is taken here, so the check below proves that the refused calls wrote
    // nothing.
    const auto writesBefore = documents.written.size();
    EXPECT_FALSE(run(trust.setAcceptAutomatically(a.id, true)));
    EXPECT_FALSE(run(trust.setShowNotifications(a.id, true)));
    EXPECT_EQ(documents.written.size(), writesBefore);
    // Turning a permission off is allowed for an unverified device, but not for an id the store
    // does not hold.
    EXPECT_TRUE(run(trust.setAcceptAutomatically(a.id, false)));
    EXPECT_FALSE(run(trust.setAcceptAutomatically(unknown.id, false)));
    EXPECT_TRUE(run(trust.markVerified(a.id)));
    EXPECT_TRUE(run(trust.setAcceptAutomatically(a.id, true)));
    EXPECT_TRUE(run(trust.setShowNotifications(a.id, true)));
    loop.run(trust.confirmForSending(a.id, a.publicKey, "Phone"));

    // Blocking keeps `verified` but clears the send confirmation and both permissions, and
    // unblocking does not bring them back.
    EXPECT_TRUE(run(trust.setBlocked(a.id, true)));
    TrustedDevice blocked = get(a);
    EXPECT_TRUE(blocked.verified);
    EXPECT_FALSE(blocked.confirmedForSending || blocked.acceptAutomatically || blocked.showNotifications);
    EXPECT_FALSE(run(trust.setAcceptAutomatically(a.id, true)));
    EXPECT_TRUE(run(trust.setBlocked(a.id, false)));
    EXPECT_FALSE(get(a).confirmedForSending || get(a).acceptAutomatically || get(a).showNotifications);
    EXPECT_FALSE(run(trust.markVerified(unknown.id)));
}

TEST_F(TrustStoreTest, ConfirmationForSendingFollowsBlockingVerificationAndTheFlag) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    // Unknown and merely remembered devices are not confirmed. Verifying a device confirms it, and
    // so does `confirmForSending` on its own, even after `unverify`. Blocking overrides both.
    EXPECT_FALSE(trust.isConfirmedForSending(a.id));
    remember(a, "A");
    EXPECT_FALSE(trust.isConfirmedForSending(a.id));
    EXPECT_TRUE(run(trust.markVerified(a.id)));
    EXPECT_TRUE(trust.isConfirmedForSending(a.id));
    // `b` was never remembered, so this call creates it; that is why `unverify` on it succeeds
    // next.
    loop.run(trust.confirmForSending(b.id, b.publicKey, "B"));
    EXPECT_TRUE(run(trust.unverify(b.id)));
    EXPECT_TRUE(trust.isConfirmedForSending(b.id));
    EXPECT_TRUE(run(trust.setBlocked(a.id, true)));
    EXPECT_FALSE(trust.isConfirmedForSending(a.id));
}

TEST_F(TrustStoreTest, RenameCleansTheNicknameAndSpacesClearIt) {
    const Keyed a = device(1);
    remember(a, "Phone");
    // Leading and trailing spaces are trimmed and the inner newline and space collapse to one
    // space, so "  Work\n laptop  " becomes "Work laptop".
    EXPECT_TRUE(run(trust.rename(a.id, std::string("  Work\n laptop  "))));
    EXPECT_EQ(get(a).displayName(), "Work laptop");
    // A nickname of only spaces clears it, and the display name falls back to the given name.
    EXPECT_TRUE(run(trust.rename(a.id, std::string("   "))));
    EXPECT_EQ(get(a).nickname, std::nullopt);
    EXPECT_EQ(get(a).displayName(), "Phone");
}

TEST_F(TrustStoreTest, NamesCollideBySkeletonUnlessBothDevicesAreVerified) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    const Keyed stranger = device(3);
    // "My  Phone" and "my phone" share the skeleton of "MY PHONE" despite the different case and
    // spacing.
    remember(a, "My  Phone");
    remember(b, "my phone");
    const std::string skeleton = DisplayText::nameSkeleton("MY PHONE");
    EXPECT_TRUE(loop.run(trust.isNameUsedByAnother(a.id, skeleton)));
    EXPECT_TRUE(loop.run(trust.isNameUsedByAnother(stranger.id, skeleton)));
    EXPECT_TRUE(run(trust.markVerified(a.id)));
    EXPECT_TRUE(loop.run(trust.isNameUsedByAnother(b.id, skeleton)));  // the asker is not verified
    EXPECT_TRUE(run(trust.markVerified(b.id)));
    // Once both the asker and the holder are verified, the name no longer collides. An unknown
    // asker still sees a collision.
    EXPECT_FALSE(loop.run(trust.isNameUsedByAnother(a.id, skeleton)));
    EXPECT_TRUE(loop.run(trust.isNameUsedByAnother(stranger.id, skeleton)));
    EXPECT_FALSE(loop.run(trust.isNameUsedByAnother(a.id, DisplayText::nameSkeleton("Tablet"))));

    // For a stored device, the name passed in is ignored and the stored name is used.
    const DevicePresentation known = trust.present(a.id, "ignored", "fallback");
    EXPECT_EQ(known.name, "My  Phone");
    EXPECT_TRUE(known.isKnown && known.isVerified && !known.nameUsedByAnotherDevice && !known.needsSendConfirmation);
    EXPECT_EQ(known.shortFingerprint, a.id.shortFingerprint());
    // The offered name is only blank and zero-width characters, so the fallback "Linux" is used
    // for a device the store does not hold.
    const DevicePresentation unknown = trust.present(stranger.id, " \u200B ", "Linux");
    EXPECT_EQ(unknown, (DevicePresentation{"Linux", stranger.id.shortFingerprint(), false, false, false, true}));
    EXPECT_TRUE(trust.present(stranger.id, "my phone (2)", "x").nameUsedByAnotherDevice);
}

TEST_F(TrustStoreTest, FindAnswersWithTheDisplayNameAndFlags) {
    const Keyed a = device(1);
    // `find` gives nothing for an unknown id; for a stored device it answers with the nickname as
    // the display name.
    EXPECT_EQ(loop.run(trust.find(a.id)), std::nullopt);
    remember(a, "Phone");
    EXPECT_TRUE(run(trust.rename(a.id, std::string("Mine"))));
    EXPECT_EQ(loop.run(trust.find(a.id)), (core::admission::KnownDevice{"Mine", false, false, false, false}));
}

// A and B share one `lastSeen` and keep the order they were stored in; C is seen 5 ticks later and
// comes first.
TEST_F(TrustStoreTest, DevicesAreNewestFirstAndEqualTimesKeepTheirOrder) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    const Keyed c = device(3);
    remember(a, "A");
    remember(b, "B");
    now += 5;
    remember(c, "C");
    std::vector<std::string> names;
    for (const auto& d : trust.devices().value()) names.push_back(d.givenName);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "B"}));
}

TEST_F(TrustStoreTest, ForgetCallsBackOnceAfterReleasingTheLock) {
    const Keyed a = device(1);
    const Keyed b = device(2);
    remember(a, "A");
    // The callback comes back into the store, which must not be locked any more.
    onForgotten = [this, b](DeviceId id) -> asio::awaitable<void> {
        forgotten.push_back(id);
        co_await trust.remember(b.id, b.publicKey, "B");
        (void)co_await trust.markVerified(b.id);
    };
    loop.run(trust.forget(a.id));
    EXPECT_EQ(forgotten, std::vector<DeviceId>{a.id});
    ASSERT_EQ(trust.devices().value().size(), 1u);
    EXPECT_TRUE(get(b).verified);
    // Forgetting an id that was never stored does not call back, so the count stays at 1.
    loop.run(trust.forget(device(7).id));
    EXPECT_EQ(forgotten.size(), 1u);
    // A fresh store over the same documents reads one row, so both the removal and the callback's
    // changes were written.
    DocumentTrustedDeviceStore reread{documents, crypto, writes};
    ASSERT_EQ(loop.run(reread.load()).size(), 1u);
}

}  // namespace
}  // namespace twn::shared::trust::testing
