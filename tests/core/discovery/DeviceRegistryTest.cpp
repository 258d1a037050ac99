/*
 * Tests a registry that turns Resolved and Lost browse events into a list of discovered devices
 * and hands out per-device connectors whose candidates come from that list. Each test builds a
 * registry around our own id, feeds events through apply, and reads devices(), state().generation
 * or a connector's candidates. Candidates, awaitNew and open are coroutines, so those tests drive
 * them on a TestLoop.
 */
#include "core/discovery/DeviceRegistry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sender/FunctionCandidate.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::discovery {
namespace {

using protocol::DeviceId;
using test::TestLoop;

// OWN is the id each registry is built with, so a service advertising it must be rejected as
// ourselves.
const DeviceId OWN = *DeviceId::parse("00000000000000000000000000000000");
const DeviceId PEER = *DeviceId::parse("0123456789abcdef0123456789abcdef");
const DeviceId OTHER = *DeviceId::parse("fedcba9876543210fedcba9876543210");

// The default address and port match the defaults of endpoints() below, so an expected candidate
// list can be written from the addresses alone.
BrowseEvent service(std::string name, TxtPairs txt, std::vector<std::string> addresses = {"10.0.0.2"},
                    std::int32_t port = 5000) {
    return Resolved{ResolvedService{std::move(name), std::move(addresses), port, std::move(txt)}};
}

// Builds the TXT pairs in the order v, id, p with lower-case keys; the version defaults to "3".
TxtPairs txtOf(const DeviceId& id, std::string version = "3", std::string platform = "linux") {
    return {{"v", std::move(version)}, {"id", id.hex()}, {"p", std::move(platform)}};
}

std::vector<Endpoint> endpoints(std::initializer_list<const char*> addresses, std::int32_t port = 5000) {
    std::vector<Endpoint> list;
    for (const char* address : addresses) list.push_back(Endpoint{address, port});
    return list;
}

// An open function that always yields nullptr, so no candidate in these tests ever reaches a
// connection.
DeviceRegistry::OpenFunction unreachable() {
    return [](Endpoint) -> asio::awaitable<std::shared_ptr<channel::RawConnection>> { co_return nullptr; };
}

// Read from the cases: keys match in any case, the first id counts, the version must be all digits
// but "2" and ten digits are refused, the port must lie in 1..65535, and at least one non-empty
// address is needed. A platform such as "MacOS" is accepted but leaves platform empty.
TEST(DeviceRegistry, ValidationAcceptsAndRejectsTheseServices) {
    struct Case {
        const char* name;
        BrowseEvent event;
        bool accepted;
        std::optional<std::string> platform;
    };
    const Case cases[] = {
        {"a plain service", service("A", txtOf(PEER)), true, "linux"},
        {"our own id", service("A", txtOf(OWN)), false, {}},
        {"no id", service("A", {{"v", "3"}}), false, {}},
        {"id not ours to parse", service("A", {{"v", "3"}, {"id", "0123456789ABCDEF0123456789ABCDEF"}}), false, {}},
        {"version 03", service("A", txtOf(PEER, "03")), true, "linux"},
        {"version 12", service("A", txtOf(PEER, "12")), true, "linux"},
        {"version 2", service("A", txtOf(PEER, "2")), false, {}},
        {"empty version", service("A", txtOf(PEER, "")), false, {}},
        {"version 3a", service("A", txtOf(PEER, "3a")), false, {}},
        {"version +3", service("A", txtOf(PEER, "+3")), false, {}},
        {"version with a leading blank", service("A", txtOf(PEER, " 3")), false, {}},
        {"version of ten digits", service("A", txtOf(PEER, "0000000003")), false, {}},
        {"no version", service("A", {{"id", PEER.hex()}}), false, {}},
        {"upper-case keys", service("A", {{"V", "3"}, {"ID", PEER.hex()}, {"P", "ios"}}), true, "ios"},
        {"first of two ids counts", service("A", {{"v", "3"}, {"id", PEER.hex()}, {"id", OWN.hex()}}), true, {}},
        {"platform in another case", service("A", txtOf(PEER, "3", "MacOS")), true, {}},
        {"port 0", service("A", txtOf(PEER), {"10.0.0.2"}, 0), false, {}},
        {"port 65536", service("A", txtOf(PEER), {"10.0.0.2"}, 65536), false, {}},
        {"port 1", service("A", txtOf(PEER), {"10.0.0.2"}, 1), true, "linux"},
        {"port 65535", service("A", txtOf(PEER), {"10.0.0.2"}, 65535), true, "linux"},
        {"only an empty address", service("A", txtOf(PEER), {""}), false, {}},
        {"no address", service("A", txtOf(PEER), {}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh registry per case, so one case's device cannot satisfy another.
        DeviceRegistry registry(OWN);
        registry.apply(c.event);
        const auto devices = registry.devices().value();
        ASSERT_EQ(devices.size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(devices[0].platform, c.platform);
        }
        // A generation of 1 even for rejected events: each apply counts, whatever it changed.
        EXPECT_EQ(registry.state().generation, 1);
    }
}

TEST(DeviceRegistry, AnUpdateThatFailsValidationWithdrawsTheInstance) {
    DeviceRegistry registry(OWN);
    // The empty address is dropped and the repeated one kept once, leaving a single candidate.
    registry.apply(service("A", txtOf(PEER), {"", "10.0.0.2", "10.0.0.2"}));
    ASSERT_EQ(registry.devices().value().size(), 1u);
    EXPECT_EQ(registry.devices().value()[0].candidates, endpoints({"10.0.0.2"}));
    // A re-resolve of "A" that now carries our own id removes the device instead of keeping the
    // earlier entry.
    registry.apply(service("A", txtOf(OWN)));
    EXPECT_TRUE(registry.devices().value().empty());
    registry.apply(service("B", txtOf(PEER)));
    registry.apply(Lost{"B"});
    // Losing a name never seen is harmless but still counts as an apply.
    registry.apply(Lost{"never seen"});
    EXPECT_TRUE(registry.devices().value().empty());
    // Five applies above give generation 5.
    EXPECT_EQ(registry.state().generation, 5);
}

// Instances advertising one id merge into one device; the newest instance's name and platform win.
TEST(DeviceRegistry, InstancesOfOneIdMakeOneDeviceNamedAfterTheNewest) {
    DeviceRegistry registry(OWN);
    registry.apply(service("Old", txtOf(PEER, "3", "linux"), {"10.0.0.1"}));
    registry.apply(service("Phone", txtOf(OTHER), {"10.0.0.9"}));
    registry.apply(service("New", txtOf(PEER, "3", "macos"), {"10.0.0.2"}));
    const auto devices = registry.devices().value();
    ASSERT_EQ(devices.size(), 2u);
    // The candidates list the newest instance's address first, then the older one's.
    EXPECT_EQ(devices[0], (DiscoveredDevice{PEER, "New", "macos", endpoints({"10.0.0.2", "10.0.0.1"})}));
    EXPECT_EQ(devices[1].id, OTHER);
    // Re-resolving keeps a device's place; an instance that left and came back goes last.
    registry.apply(Lost{"Old"});
    registry.apply(Lost{"New"});
    // Once both PEER instances are lost the device is gone, so "Back" re-creates it behind OTHER.
    registry.apply(service("Back", txtOf(PEER), {"10.0.0.3"}));
    ASSERT_EQ(registry.devices().value().size(), 2u);
    EXPECT_EQ(registry.devices().value()[0].id, OTHER);
    EXPECT_EQ(registry.devices().value()[1].advertisedName, "Back");
}

TEST(DeviceRegistry, CandidatesPutIpv4FirstAndTheAuthenticatedEndpointInFront) {
    DeviceRegistry registry(OWN);
    // IPv4 addresses go first; the IPv6 ones keep their given order and spelling, "FE80::2"
    // included.
    registry.apply(service("A", txtOf(PEER), {"fe80::1", "192.168.1.5", "2001:db8::5", "FE80::2"}));
    EXPECT_EQ(registry.devices().value()[0].candidates,
              endpoints({"192.168.1.5", "fe80::1", "FE80::2", "2001:db8::5"}));
    // The authenticated endpoint moves to the front; the others keep their order behind it.
    registry.authenticated(PEER, Endpoint{"2001:db8::5", 5000});
    EXPECT_EQ(registry.devices().value()[0].candidates,
              endpoints({"2001:db8::5", "192.168.1.5", "fe80::1", "FE80::2"}));

    std::vector<std::string> many;
    for (int i = 0; i < 10; ++i) many.push_back(std::string("10.0.1.").append(std::to_string(i)));
    registry.apply(service("B", txtOf(OTHER), many));
    const auto candidates = registry.devices().value()[1].candidates;
    ASSERT_EQ(candidates.size(), DeviceRegistry::MAX_CANDIDATES);
    EXPECT_EQ(candidates.back(), (Endpoint{"10.0.1.7", 5000}));
}

TEST(DeviceRegistry, ClearKeepsTheAuthenticatedEndpointAsTheOnlyCandidate) {
    TestLoop loop;
    DeviceRegistry registry(OWN);
    registry.apply(service("A", txtOf(PEER), {"10.0.0.2"}));
    registry.apply(service("B", txtOf(OTHER), {"10.0.0.3"}));
    auto peer = registry.connectorFor(PEER, unreachable());
    auto other = registry.connectorFor(OTHER, unreachable());
    // The single candidate is PEER's 10.0.0.2.
    const auto found = loop.run(peer->candidates());
    ASSERT_EQ(found.size(), 1u);
    // Reporting success on the connector records the endpoint, as registry.authenticated does.
    peer->authenticated(found[0]);
    // clear() empties the device list but does not forget which endpoint authenticated.
    registry.clear();
    EXPECT_TRUE(registry.devices().value().empty());
    const auto afterClear = loop.run(peer->candidates());
    ASSERT_EQ(afterClear.size(), 1u);
    // The candidates are Reaching objects, which expose the endpoint they would open.
    EXPECT_EQ(dynamic_cast<const DeviceRegistry::Reaching&>(*afterClear[0]).endpoint(), (Endpoint{"10.0.0.2", 5000}));
    // OTHER never authenticated, so after the clear it has nothing left to try.
    EXPECT_TRUE(loop.run(other->candidates()).empty());
    EXPECT_TRUE(peer->discovers());
}

// Candidate equality and hash are scoped to the connector: the same endpoint from another
// connector of the same device compares unequal.
TEST(DeviceRegistry, CandidatesOfOneConnectorAreEqualAndOthersAreNot) {
    TestLoop loop;
    DeviceRegistry registry(OWN);
    registry.apply(service("A", txtOf(PEER), {"10.0.0.2"}));
    auto connector = registry.connectorFor(PEER, unreachable());
    auto another = registry.connectorFor(PEER, unreachable());
    const auto first = loop.run(connector->candidates());
    const auto again = loop.run(connector->candidates());
    const auto foreign = loop.run(another->candidates());
    EXPECT_TRUE(*first[0] == *again[0]);
    EXPECT_EQ(first[0]->hash(), again[0]->hash());
    EXPECT_FALSE(*first[0] == *foreign[0]);
    // open goes through the connector's open function, here unreachable(), hence nullptr.
    EXPECT_EQ(loop.run(first[0]->open()), nullptr);

    // A candidate of any other kind is not the registry's to record.
    const auto fixed =
        std::make_shared<sender::FunctionCandidate>(std::make_shared<const sender::FunctionCandidate::OpenFunction>(
            []() -> asio::awaitable<std::shared_ptr<channel::RawConnection>> { co_return nullptr; }));
    // Comparing the whole state shows that even the generation did not move.
    const auto before = registry.state();
    connector->authenticated(fixed);
    EXPECT_EQ(registry.state(), before);
}

TEST(DeviceRegistry, AwaitNewReturnsOnceACandidateBeyondTheKnownOnesAppears) {
    TestLoop loop;
    DeviceRegistry registry(OWN);
    registry.apply(service("A", txtOf(PEER), {"10.0.0.2"}));
    auto connector = registry.connectorFor(PEER, unreachable());
    // With nothing known, any candidate counts as new, so the call returns at once.
    EXPECT_NO_THROW(loop.run(connector->awaitNew({})));

    const auto known = loop.run(connector->candidates());
    auto waiting = loop.start(connector->awaitNew(known));
    loop.idle();
    // Neither another device nor a re-resolve with the same address gives PEER a new candidate, so
    // the waiter keeps waiting.
    registry.apply(service("Other", txtOf(OTHER), {"10.0.0.9"}));
    registry.apply(service("A", txtOf(PEER), {"10.0.0.2"}));
    loop.idle();
    EXPECT_FALSE(waiting.done());
    registry.apply(service("A", txtOf(PEER), {"10.0.0.2", "10.0.0.4"}));
    loop.finish(waiting);
    EXPECT_NO_THROW(waiting.result());

    // Waits on everything currently known, so only cancellation can end this call.
    auto cancelled = loop.start(connector->awaitNew(loop.run(connector->candidates())));
    loop.idle();
    cancelled.cancel();
    loop.finish(cancelled);
    EXPECT_TRUE(test::endedCancelled(cancelled));
}

}  // namespace
}  // namespace twn::core::discovery
