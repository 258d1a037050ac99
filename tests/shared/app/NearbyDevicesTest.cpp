/*
 * Checks NearbyDevices, which turns the registry's current sightings into a list of entries: an
 * id, the advertised platform, and a `shown` presentation taken from the trust store. Also checks
 * AdvertisedConnector, which waits a limited virtual time for an unlisted device to be sighted
 * before giving its candidates. The fixture starts nearby.run() when it is built and cancels it
 * when it is destroyed. The tests apply sightings by hand and idle the loop before reading, so the
 * list has caught up. shownNames() reads only the display names from the current snapshot.
 */
#include "BrowseFixture.hpp"

#include "shared/app/AdvertisedConnector.hpp"
#include "shared/app/NearbyDevices.hpp"
#include "support/TestLoop.hpp"

namespace twn::shared::app::testing {
namespace {

class NearbyDevicesTest : public BrowseFixture {
protected:
    NearbyDevicesTest() {
        // The collector starts in the constructor, so every test's list follows the registry from
        // its first sighting on.
        collecting = loop.start(nearby.run());
        loop.idle();
    }
    ~NearbyDevicesTest() override {
        collecting.cancel();
        loop.idle();
    }
    [[nodiscard]] std::vector<std::string> shownNames() const {
        std::vector<std::string> shown;
        // list().value() is the snapshot at the moment of the call, so a read before the loop
        // idles can still show the old list.
        for (const auto& device : nearby.list().value()) shown.push_back(device.shown.name);
        return shown;
    }

    NearbyDevices nearby{registry, trust};
    core::async::TaskHandle<void> collecting;
};

TEST_F(NearbyDevicesTest, ShowsEachSightedDeviceInRegistryOrderAsTheTrustStorePresentsIt) {
    const DeviceId stranger = test::deviceId('c');
    const DeviceId silent = test::deviceId('d');
    remember(phone, "Phone");
    ASSERT_TRUE(loop.run(trust.rename(phone, "Ann's phone")));
    const std::string zeroWidth = "\xE2\x80\x8B";
    // The expected order below matches the order in which these four sightings are applied.
    registry.apply(sighting(laptop, "  Laptop\n", "linux", 3));
    registry.apply(sighting(phone, "Advertised phone", "ios", 2));
    registry.apply(sighting(stranger, zeroWidth, "android", 4));
    registry.apply(sighting(silent, "  ", std::nullopt, 5));
    loop.idle();
    // Traced: "  Laptop\n" is trimmed to "Laptop". The phone is remembered and nicknamed, so the
    // nickname is shown instead of the advertised name. The stranger's zero-width name cleans to
    // nothing, so its platform "android" is shown. The silent device has a blank name and no
    // platform, so it falls back to "Device".
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Laptop", "Ann's phone", "android", "Device"}));

    const auto list = nearby.list().value();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].id, phone);
    EXPECT_EQ(list[1].platform, "ios");
    EXPECT_TRUE(list[1].shown.isKnown);
    EXPECT_EQ(list[3].platform, std::nullopt);
    EXPECT_FALSE(list[3].shown.isKnown);
    EXPECT_EQ(toString(list[3]),
              "NearbyDevice(id=" + silent.hex() + ", platform=null, shown=" + trust::toString(list[3].shown) + ")");
    // A copy must hash the same as the entry it was copied from.
    EXPECT_EQ(std::hash<NearbyDevice>{}(list[1]), std::hash<NearbyDevice>{}(NearbyDevice(list[1])));
}

TEST_F(NearbyDevicesTest, FollowsTheTrustStoreAndAStoppedBrowse) {
    remember(phone, "Phone");
    registry.apply(sighting(phone, "Advertised phone"));
    loop.idle();
    // A remembered device shows its stored name, not the one it advertises.
    EXPECT_EQ(shownNames(), std::vector<std::string>{"Phone"});

    ASSERT_TRUE(loop.run(trust.rename(phone, "Mine")));
    loop.idle();
    EXPECT_EQ(shownNames(), std::vector<std::string>{"Mine"});

    loop.run(trust.forget(phone));
    loop.idle();
    // Once the device is forgotten, the advertised name is shown and the entry no longer counts as
    // known.
    EXPECT_EQ(shownNames(), std::vector<std::string>{"Advertised phone"});
    EXPECT_FALSE(nearby.list().value()[0].shown.isKnown);

    registry.clear();
    loop.idle();
    // Clearing the registry, as a stopped browse does, empties the list.
    EXPECT_TRUE(nearby.list().value().empty());
}

// The sighting wait of a send to a device that is not listed yet.
TEST_F(NearbyDevicesTest, TheAdvertisedConnectorWaitsForASightingOnlyWhenTheDeviceIsNotListed) {
    struct Case {
        const char* name;
        std::optional<core::async::Duration> sightedAfter;
        core::async::Duration expectedWait;
        std::size_t expectedCandidates;
    };
    // Measured in virtual time: a device sighted after 1s gives a total wait of 1300ms, 300ms
    // beyond the sighting. A device that is never sighted ends the wait at 3300ms with no
    // candidates.
    const Case cases[] = {
        {"listed already", 0ms, 0ms, 1},
        {"sighted after a second", 1s, 1300ms, 1},
        {"never sighted", std::nullopt, 3300ms, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the laptop absent from the registry.
        registry.clear();
        loop.idle();
        // Only the first case is sighted before the connector exists; for the unsighted case the
        // empty optional never equals 0ms.
        if (c.sightedAfter == 0ms) registry.apply(sighting(laptop, "Laptop"));
        // The opener returns no connection. The test measures only the wait and the number of
        // candidates, and never opens anything.
        core::discovery::DeviceRegistry::OpenFunction nobody =
            [](core::discovery::Endpoint) -> asio::awaitable<std::shared_ptr<core::channel::RawConnection>> {
            co_return nullptr;
        };
        AdvertisedConnector connector(registry.connectorFor(laptop, nobody), registry, laptop, loop.clock);
        EXPECT_TRUE(connector.discovers());

        const TimeMark began = loop.clock.now();
        auto asking = loop.start(connector.candidates());
        loop.idle();
        // The later sighting comes after the given virtual delay, while candidates() is already
        // waiting.
        if (c.sightedAfter && *c.sightedAfter > 0ms) {
            loop.advance(*c.sightedAfter);
            registry.apply(sighting(laptop, "Laptop"));
        }
        // finish moves virtual time on until the candidates are given, so the elapsed clock time
        // is the wait.
        loop.finish(asking);
        EXPECT_EQ(loop.clock.now() - began, c.expectedWait);
        EXPECT_EQ(asking.result().size(), c.expectedCandidates);
    }
}

}  // namespace
}  // namespace twn::shared::app::testing
