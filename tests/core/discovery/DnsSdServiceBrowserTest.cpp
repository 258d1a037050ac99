/*
 * Tests a browser that turns DNS-SD browse, resolve and address-lookup replies into BrowseEvents,
 * one stream per instance name, for a collector coroutine. The fixture starts a browse over
 * FakeDnsSdBackend, plays the daemon's replies one step at a time and idles the loop after each
 * step so the browse can deliver. Sightings of one instance name merge into one Resolved event
 * with the union of their addresses, and Lost follows when the last sighting goes. The tests also
 * check which backend operations are still running and how failures end the browse with
 * DiscoveryException.
 */
#include "core/discovery/DnsSdServiceBrowser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/async/Signal.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "core/discovery/FakeDnsSdBackend.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::discovery {
namespace {

using test::TestLoop;

const std::string TYPE = "_tarnwick3._tcp";
// These keys differ only in the instance name or the last two fields, so ETH_V4, ETH_V6 and
// WIFI_V4 are three sightings of the one name "Desk".
const ServiceKey ETH_V4{"Desk", TYPE, "local", 2, 0};
const ServiceKey ETH_V6{"Desk", TYPE, "local", 2, 1};
const ServiceKey WIFI_V4{"Desk", TYPE, "local", 3, 0};
const ServiceKey PHONE{"Phone", TYPE, "local", 2, 0};
// TXT_A and TXT_B differ in id, so an event shows which resolve's TXT it carries.
const TxtPairs TXT_A{{"v", "3"}, {"id", "a"}};
const TxtPairs TXT_B{{"v", "3"}, {"id", "b"}};

BrowseEvent resolved(std::string name, std::vector<std::string> addresses, std::int32_t port, TxtPairs txt) {
    return Resolved{ResolvedService{std::move(name), std::move(addresses), port, std::move(txt)}};
}

// A browse over the fake backend whose collector keeps every event.
class BrowserFixture : public ::testing::Test {
protected:
    void startBrowse() {
        // This collector never blocks, so each event is delivered as soon as it is reported.
        auto collect = [this](BrowseEvent event) -> asio::awaitable<void> {
            events.push_back(std::move(event));
            co_return;
        };
        task = loop.start(browser.browse(TYPE, collect));
        // The idle lets the browse start its backend browse; until then the fake has no replies
        // object and any scripted reply would throw.
        loop.idle();
    }

    // Runs one step of the script and lets the browse deliver what it reported.
    void play(const std::function<void(FakeDnsSdBackend&)>& step) {
        step(backend);
        loop.idle();
    }

    void stopBrowse() {
        // Cancelling makes the browse stop its backend operations, which the fake records.
        task.cancel();
        loop.finish(task);
    }

    TestLoop loop;
    FakeDnsSdBackend backend;
    DnsSdServiceBrowser browser{backend};
    std::vector<BrowseEvent> events;
    async::TaskHandle<void> task;
};

struct Script {
    const char* name;
    std::vector<std::function<void(FakeDnsSdBackend&)>> steps;
    std::vector<BrowseEvent> expected;
};

TEST_F(BrowserFixture, ScriptsOfDaemonRepliesGiveTheseEvents) {
    const Script scripts[] = {
        {"two interfaces and both protocols merge into one instance without repeats",
         {[](auto& b) { b.found(ETH_V4); }, [](auto& b) { b.found(ETH_V6); }, [](auto& b) { b.found(WIFI_V4); },
          [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.resolve(ETH_V6, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.1"); }, [](auto& b) { b.address(ETH_V6, "fe80::1%eth0"); },
          [](auto& b) { b.resolve(WIFI_V4, "desk.local", 5001, TXT_B); },
          [](auto& b) { b.address(WIFI_V4, "192.0.2.1"); }},
         {resolved("Desk", {"192.0.2.1"}, 5000, TXT_A), resolved("Desk", {"192.0.2.1", "fe80::1%eth0"}, 5000, TXT_A),
          // Every resolve answer reports, even one of a sighting without addresses yet.
          resolved("Desk", {"192.0.2.1", "fe80::1%eth0"}, 5000, TXT_A),
          // The resolve that answered last among the resolved sightings gives port and TXT.
          resolved("Desk", {"192.0.2.1", "fe80::1%eth0"}, 5001, TXT_B)}},
        {"removal reports the rest, then Lost when the last sighting goes",
         {[](auto& b) { b.found(ETH_V4); }, [](auto& b) { b.found(WIFI_V4); },
          [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.1"); },
          [](auto& b) { b.resolve(WIFI_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.address(WIFI_V4, "198.51.100.7"); }, [](auto& b) { b.removed(ETH_V4); },
          [](auto& b) { b.removed(WIFI_V4); }},
         {resolved("Desk", {"192.0.2.1"}, 5000, TXT_A), resolved("Desk", {"192.0.2.1"}, 5000, TXT_A),
          resolved("Desk", {"192.0.2.1", "198.51.100.7"}, 5000, TXT_A), resolved("Desk", {"198.51.100.7"}, 5000, TXT_A),
          Lost{"Desk"}}},
        {"address answers with more coming are batched into one event",
         {[](auto& b) { b.found(ETH_V4); }, [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.1", true, true); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.2", true, true); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.3", true, false); }},
         {resolved("Desk", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, 5000, TXT_A)}},
        {"a new host empties the sighting's addresses and reports at once",
         {[](auto& b) { b.found(ETH_V4); }, [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.1"); },
          [](auto& b) { b.resolve(ETH_V4, "desk-2.local", 5000, TXT_A); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.9"); }},
         {resolved("Desk", {"192.0.2.1"}, 5000, TXT_A), resolved("Desk", {}, 5000, TXT_A),
          resolved("Desk", {"192.0.2.9"}, 5000, TXT_A)}},
        {"a TXT change alone reports again with the same addresses",
         {[](auto& b) { b.found(ETH_V4); }, [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.address(ETH_V4, "192.0.2.1"); },
          [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_B); }},
         {resolved("Desk", {"192.0.2.1"}, 5000, TXT_A), resolved("Desk", {"192.0.2.1"}, 5000, TXT_B)}},
        {"a name that goes before it had an address is never reported",
         {[](auto& b) { b.found(ETH_V4); }, [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.removed(ETH_V4); }},
         {}},
        {"addresses that could not be converted and repeated adds change nothing",
         {[](auto& b) { b.found(ETH_V4); }, [](auto& b) { b.found(ETH_V4); },
          [](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); },
          [](auto& b) { b.address(ETH_V4, std::nullopt); }, [](auto& b) { b.address(ETH_V4, "192.0.2.1"); },
          [](auto& b) { b.address(ETH_V4, std::nullopt, false); }},
         {resolved("Desk", {"192.0.2.1"}, 5000, TXT_A)}},
        {"a removed address of the last resolved sighting reports an empty list",
         {[](auto& b) { b.found(PHONE); }, [](auto& b) { b.resolve(PHONE, "phone.local", 6000, TXT_B); },
          [](auto& b) { b.address(PHONE, "192.0.2.5"); }, [](auto& b) { b.address(PHONE, "192.0.2.5", false); }},
         {resolved("Phone", {"192.0.2.5"}, 6000, TXT_B), resolved("Phone", {}, 6000, TXT_B)}},
    };
    // The backend is shared across scripts; only a browse that stopped everything lets the next
    // one start, because the fake allows one browse at a time.
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // Events are cleared per script so each comparison sees only its own run.
        events.clear();
        startBrowse();
        for (const auto& step : script.steps) play(step);
        EXPECT_EQ(events, script.expected);
        stopBrowse();
        EXPECT_TRUE(test::endedCancelled(task));
        EXPECT_FALSE(backend.anythingRunning());
    }
}

// A resolve that changes the host replaces the address lookup; one that changes only the TXT keeps
// it.
TEST_F(BrowserFixture, HostChangeStartsOneNewLookupAndTxtChangeNone) {
    startBrowse();
    play([](auto& b) { b.found(ETH_V4); });
    play([](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); });
    play([](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_B); });
    // One lookup from the first resolve; the TXT-only change started none.
    EXPECT_EQ(backend.lookupsStarted, 1);
    play([](auto& b) { b.resolve(ETH_V4, "desk-2.local", 5000, TXT_B); });
    EXPECT_EQ(backend.lookupsStarted, 2);
    // The old lookup was cancelled, leaving only the one for the new host.
    ASSERT_EQ(backend.lookups.size(), 1u);
    EXPECT_EQ(backend.lookups.begin()->second.host, "desk-2.local");
    // Removing the only sighting cancels both its resolve and its lookup.
    play([](auto& b) { b.removed(ETH_V4); });
    EXPECT_TRUE(backend.resolves.empty());
    EXPECT_TRUE(backend.lookups.empty());
    stopBrowse();
}

TEST_F(BrowserFixture, BrowseErrorEndsWithDiscoveryExceptionAndStopsEverything) {
    startBrowse();
    // A sighting without a resolve answer gives no event, so the error is the only outcome.
    play([](auto& b) { b.found(ETH_V4); });
    play([](auto& b) { b.browseFails(-2); });
    loop.finish(task);
    try {
        task.result();
        FAIL() << "the browse ended without a failure";
    } catch (const DiscoveryException& e) {
        EXPECT_STREQ(e.what(), "browsing stopped (DNS-SD error -2)");
    }
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(backend.anythingRunning());
    // The backend's stop ran exactly once despite the failure.
    EXPECT_EQ(backend.browsesStopped, 1);
}

TEST_F(BrowserFixture, StartFailuresEndTheBrowseWithTheirDiscoveryException) {
    // The browse itself fails to start: the call ends with the backend's exception.
    backend.failBrowseStart = -15;
    startBrowse();
    loop.finish(task);
    EXPECT_THROW(task.result(), DiscoveryException);
    EXPECT_FALSE(backend.anythingRunning());

    backend.failBrowseStart.reset();
    // Here the browse starts, but the resolve that found() triggers fails to start; that failure
    // ends the browse with the exception's own message.
    backend.failResolveStart = -7;
    startBrowse();
    play([](auto& b) { b.found(ETH_V4); });
    loop.finish(task);
    try {
        task.result();
        FAIL() << "the browse ended without a failure";
    } catch (const DiscoveryException& e) {
        EXPECT_STREQ(e.what(), "DNS-SD error -7");
    }
    EXPECT_FALSE(backend.anythingRunning());
}

TEST_F(BrowserFixture, SlowCollectorGetsTheNewestEventPerNameAndOverflowEndsTheBrowse) {
    async::Signal release;
    auto collect = [&](BrowseEvent event) -> asio::awaitable<void> {
        events.push_back(std::move(event));
        co_await release.wait();
    };
    // Each delivery blocks on release, so events queue up inside the browser while it waits.
    task = loop.start(browser.browse(TYPE, collect));
    loop.idle();
    // The first event is taken and the collector blocks; "Desk" then changes twice while it waits.
    play([](auto& b) { b.found(ETH_V4); });
    play([](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_A); });
    play([](auto& b) { b.address(ETH_V4, "192.0.2.1"); });
    play([](auto& b) { b.found(PHONE); });
    play([](auto& b) { b.resolve(PHONE, "phone.local", 6000, TXT_A); });
    play([](auto& b) { b.address(PHONE, "192.0.2.5"); });
    play([](auto& b) { b.resolve(ETH_V4, "desk.local", 5000, TXT_B); });
    play([](auto& b) { b.address(ETH_V4, "192.0.2.2"); });
    // 62 more names fill the buffer to 64 waiting names; one more cannot fit.
    for (std::size_t i = 0; i + 1 < DnsSdServiceBrowser::EVENT_BUFFER_SIZE; ++i) {
        const ServiceKey key{std::string("n").append(std::to_string(i)), TYPE, "local", 2, 0};
        play([&](auto& b) { b.found(key); });
        play([&](auto& b) { b.resolve(key, std::string("h").append(std::to_string(i)), 1, TXT_A); });
        play([&](auto& b) { b.address(key, "192.0.2.100"); });
    }
    // Even after the overflow the call is still running while the collector is blocked.
    EXPECT_FALSE(task.done());
    release.complete();
    loop.finish(task);
    // Only the first three events are checked; whatever follows them is left open.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], resolved("Desk", {"192.0.2.1"}, 5000, TXT_A));
    EXPECT_EQ(events[1], resolved("Phone", {"192.0.2.5"}, 6000, TXT_A));
    // Desk's two later events waited as one: the newest replaced the older in its place.
    EXPECT_EQ(events[2], resolved("Desk", {"192.0.2.1", "192.0.2.2"}, 5000, TXT_B));
    try {
        task.result();
        FAIL() << "the browse ended without a failure";
    } catch (const DiscoveryException& e) {
        // The overflow ends the browse with the same browse-stopped failure, with its own code.
        EXPECT_STREQ(e.what(), "browsing stopped (DNS-SD error -65539)");
    }
    EXPECT_FALSE(backend.anythingRunning());
}

}  // namespace
}  // namespace twn::core::discovery
