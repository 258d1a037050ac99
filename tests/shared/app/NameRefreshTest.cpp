/*
 * Checks how NameRefresh keeps stored device names current: for a remembered device with no
 * nickname and no block, an advertised name that differs from the stored one leads to one question
 * to the device, and the cleaned name from its Hello answer is stored. The fixture feeds the
 * registry by hand. see() replaces a device's single sighting, idling the loop after each change
 * so the refresher reacts before the next step. startRefreshing() runs names.run() on the test
 * loop, and the destructor cancels that run. The fixture's `asked` and `askedAt` record each
 * question and its time since start, which the tests use to check spacing, failures and
 * cancellation.
 */
#include "BrowseFixture.hpp"

#include "support/TestLoop.hpp"

namespace twn::shared::app::testing {
namespace {

// Name refresh on its own, with the registry fed by hand.
class NameRefreshTest : public BrowseFixture {
protected:
    // The loop is idled after the cancel so the refresh coroutine can finish unwinding while the
    // fixture members it reads still exist.
    ~NameRefreshTest() override {
        refreshing.cancel();
        loop.idle();
    }
    void startRefreshing() {
        // The handle is kept so the destructor can cancel the run and so a test can check valid()
        // and done() on it.
        refreshing = loop.start(names.run());
        loop.idle();
    }
    /// The device's one instance now advertises `name` (seen anew even when the name is the same).
    void see(const DeviceId& id, const std::string& name) {
        // The old instance is withdrawn first, so the registry never holds two instances of one
        // device. The idle between the loss and the new sighting lets the refresher see them as
        // two separate events, so a repeated name still counts as a fresh sighting.
        if (const auto old = instances.find(id); old != instances.end()) registry.apply(lost(old->second));
        loop.idle();
        registry.apply(sighting(id, name));
        // Remembers what was advertised, so the next see() for this device can withdraw exactly
        // that instance.
        instances[id] = name;
        loop.idle();
    }
    core::async::TaskHandle<void> refreshing;
    // The name each device currently advertises, keyed by device; see() keeps one entry per
    // device.
    std::map<DeviceId, std::string> instances;
};

TEST_F(NameRefreshTest, NameToRefreshAsksOnlyAboutKnownDevicesWithoutNicknameWhoseNameChanged) {
    // The phone is stored as "Phone" with platform "ios", which gives the last case a known
    // platform to fall back on.
    remember(phone, "Phone");
    loop.run(trust.notePlatform(phone, "ios"));
    const std::string zeroWidth = "\xE2\x80\x8B";
    struct Case {
        const char* name;
        DeviceId id;
        std::string advertised;
        std::optional<std::string> platform;
        std::optional<std::string> expected;
    };
    // Cleaning, traced: "  Phone" + zeroWidth + "   2\n" loses the zero-width mark and the outer
    // whitespace, and the run of spaces shrinks to one, giving "Phone 2". A name that is only a
    // zero-width mark is empty after cleaning, so the advertised platform is used, or the stored
    // "ios" when none is advertised.
    const Case cases[] = {
        {"unknown device", laptop, "Laptop", "linux", std::nullopt},
        {"the name it holds", phone, "Phone", "linux", std::nullopt},
        {"a new name", phone, "Phone 2", "linux", "Phone 2"},
        {"a new name, cleaned", phone, "  Phone" + zeroWidth + "   2\n", "linux", "Phone 2"},
        {"no name: the advertised platform", phone, zeroWidth, "android", "android"},
        {"no name, no platform: the known platform", phone, zeroWidth, std::nullopt, "ios"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::discovery::DiscoveredDevice device{c.id, c.advertised, c.platform, {}};
        // nameToRefresh is called directly, without the refresh loop, so only the choice of name
        // is tested here.
        EXPECT_EQ(names.nameToRefresh(device), c.expected);
    }

    core::discovery::DiscoveredDevice renamed{phone, "Phone 2", "linux", {}};
    ASSERT_TRUE(loop.run(trust.rename(phone, "Mine")));
    EXPECT_EQ(names.nameToRefresh(renamed), std::nullopt) << "nicknamed";
    // The nickname is cleared before blocking, so the last check fails only because of the block.
    ASSERT_TRUE(loop.run(trust.rename(phone, std::nullopt)));
    ASSERT_TRUE(loop.run(trust.setBlocked(phone, true)));
    EXPECT_EQ(names.nameToRefresh(renamed), std::nullopt) << "blocked";
}

TEST_F(NameRefreshTest, AKnownDeviceIsAskedOncePerNameAndTheNextQuestionWaitsOutTheMinute) {
    remember(phone, "Phone");
    // The Hello answer cleans to "Ann Phone": the outer space and newline go, the zero-width mark
    // goes, and the three spaces become one.
    answers.emplace(phone, hello(" Ann\xE2\x80\x8B   Phone\n"));
    startRefreshing();
    see(phone, "Phone of Ann");
    ASSERT_EQ(asked.size(), 1u);
    // The first question goes out at once, at 0s since start.
    EXPECT_EQ(askedAt[0], 0s);
    const auto stored = known(phone);
    EXPECT_EQ(stored.givenName, "Ann Phone") << "the Hello's name, cleaned, not the advertised one";
    EXPECT_EQ(stored.nickname, std::nullopt);
    // finished() counts questions that have ended, here the one that was answered.
    EXPECT_EQ(names.finished().value(), 1);

    // The stored name still differs from the advertised one, but that pair has been handled.
    see(phone, "Phone of Ann");
    // Five minutes are well past the one-minute spacing, so a missing question here comes from the
    // name already handled, not from the wait.
    loop.advance(5min);
    EXPECT_EQ(asked.size(), 1u);

    // Two further names within seconds: one question a minute after the last one, for the name
    // seen then.
    const auto fresh = sinceStart();
    // The last question was more than five minutes ago, so this one is not delayed; askedAt[1] is
    // expected to equal `fresh`.
    see(phone, "Ann's phone");
    ASSERT_EQ(asked.size(), 2u) << "more than a minute since the last question: at once";
    loop.advance(20s);
    see(phone, "Ann's new phone");
    // 20s plus 39s is 59s after the second question, one second short of the interval, so nothing
    // new is asked yet.
    loop.advance(39s);
    EXPECT_EQ(asked.size(), 2u);
    // At exactly 60s the waiting name is asked about.
    loop.advance(1s);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(askedAt[2] - askedAt[1], NameRefresh::ASK_INTERVAL);
    EXPECT_EQ(askedAt[1], fresh);
}

TEST_F(NameRefreshTest, NeverAsksAboutUnknownNicknamedOrBlockedDevices) {
    remember(phone, "Phone");
    remember(laptop, "Laptop");
    ASSERT_TRUE(loop.run(trust.rename(phone, "Mine")));
    ASSERT_TRUE(loop.run(trust.setBlocked(laptop, true)));
    startRefreshing();
    see(phone, "Phone 2");
    see(laptop, "Laptop 2");
    // A device that was never remembered.
    see(test::deviceId('c'), "Stranger");
    loop.advance(5min);
    EXPECT_TRUE(asked.empty());
}

TEST_F(NameRefreshTest, ANicknameGivenWhileTheQuestionWaitsCancelsIt) {
    remember(phone, "Phone");
    startRefreshing();
    see(phone, "Phone 2");
    ASSERT_EQ(asked.size(), 1u);
    // "Phone 3" arrives within the minute after the first question, so its question waits.
    see(phone, "Phone 3");
    loop.advance(30s);
    // The nickname comes 30s in, while that question is still waiting.
    ASSERT_TRUE(loop.run(trust.rename(phone, "Mine")));
    loop.advance(5min);
    EXPECT_EQ(asked.size(), 1u);
    // The dropped question is counted in finished() as well, so the count is 2 while only one
    // question went out.
    EXPECT_EQ(names.finished().value(), 2) << "the dropped question ended too";
}

TEST_F(NameRefreshTest, AnEmptyHelloNameStoresThePlatformWordCleanedLikeAName) {
    remember(phone, "Phone");
    remember(laptop, "Laptop");
    // The platform word is the peer's own text too: it is stored only in its cleaned form.
    answers.emplace(phone, hello("\n\xE2\x80\x8B ", "android"));
    // The platform carries control characters (escape, tab, newline). They are dropped and the
    // printable text around them stays, which is why "[2J" survives in the stored name.
    answers.emplace(laptop, hello("", "\x1B[2Jli\tnux\n"));
    startRefreshing();
    see(phone, "Phone 2");
    see(laptop, "Laptop 2");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(known(phone).givenName, "android");
    EXPECT_EQ(known(laptop).givenName, "[2Jlinux");
}

TEST_F(NameRefreshTest, AnUnreachableOrBrokenDeviceStoresNothingAndIsNotAskedAgainForThatName) {
    // The first pass has a phone that gets no answer; the second has a laptop whose question
    // fails. One refresh run serves both passes, so counts are taken relative to `before`.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the question fails" : "nobody answers");
        askFails = fails;
        const DeviceId id = fails ? laptop : phone;
        remember(id, "Old");
        // The refresh is started only in the first pass; the second pass reuses that run, which
        // also shows that a failed question does not stop it.
        if (!refreshing.valid()) startRefreshing();
        const std::size_t before = asked.size();
        see(id, "New");
        ASSERT_EQ(asked.size(), before + 1);
        // Neither an unanswered nor a failed question changes the stored name.
        EXPECT_EQ(known(id).givenName, "Old");
        // The same name again, even after five minutes, asks nothing more.
        see(id, "New");
        loop.advance(5min);
        EXPECT_EQ(asked.size(), before + 1);
        EXPECT_FALSE(refreshing.done()) << "a broken question does not end name refresh";

        see(id, "Newer");
        EXPECT_EQ(asked.size(), before + 2) << "a different name is asked about";
    }
}

TEST_F(NameRefreshTest, ADeviceThatLeavesWhileItsQuestionWaitsIsNotAsked) {
    remember(phone, "Phone");
    startRefreshing();
    see(phone, "Phone 2");
    see(phone, "Phone 3");
    // Clearing the registry takes the device away while the "Phone 3" question still waits out its
    // minute.
    registry.clear();
    loop.advance(5min);
    EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace twn::shared::app::testing
