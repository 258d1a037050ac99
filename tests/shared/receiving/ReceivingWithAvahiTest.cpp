// The receiving loop over the real listener and the real Avahi advertiser, inside the private network
// that tools/in-netns.sh makes (ctest starts it that way). Outside it the test skips.

#include "shared/receiving/Receiving.hpp"

#include "core/discovery/Advertisement.hpp"
#include "core/discovery/DnsSdServiceAdvertiser.hpp"
#include "core/net/NetworkSockets.hpp"
#include "shared/discovery/AvahiBackend.hpp"
#include "shared/receiving/NetworkListenerFactory.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace twn::shared::receiving {
namespace {

using namespace std::chrono_literals;

// Runs avahi-browse once, resolving, in parseable form and ending after the first dump, for the
// service type, and collects its whole standard output; error output is discarded and a failed
// popen gives an empty text, which callers read as no record shown.
std::string browse() {
    // Appended piece by piece: g++ 12 at -O3 warns falsely about a chain of string additions.
    std::string command = "avahi-browse -rpt ";
    command += core::discovery::Advertisement::SERVICE_TYPE;
    command += " 2>/dev/null";
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
    return text;
}

TEST(ReceivingWithAvahiTest, ListensAdvertisesTheBoundPortAndHandsConnectionsOver) {
    if (std::getenv("TWN_IN_NETNS") == nullptr) GTEST_SKIP() << "runs only through tools/in-netns.sh";
    test::TestLoop loop;
    discovery::AvahiBackend backend(loop.executor());
    core::discovery::DnsSdServiceAdvertiser advertiser(backend);
    NetworkListenerFactory listeners;
    core::async::Observable<ReceivingWish> wish{ReceivingWish{true, "ReceivingDesk"}};
    // The wish factory hands out the observable's stream, so a later wish.set reaches the running
    // loop; the parsed device id is dereferenced, so the test relies on the parse succeeding.
    Receiving receiving([&wish] { return wish.stream(); }, listeners, advertiser,
                        *core::protocol::DeviceId::parse("0123456789abcdef0123456789abcdef"), "linux",
                        Receiving::RETRY_AFTER, loop.clock);
    auto running = loop.start(receiving.run());

    // The daemon probes the name before it answers for it: poll in real time, the loop running between.
    const auto shows = [&](const std::string& text, bool present) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            loop.context.restart();
            loop.context.run_for(100ms);
            if ((browse().find(text) != std::string::npos) == present) return true;
        }
        return false;
    };
    // One turn of the loop lets Receiving open its listener and register the advertisement before
    // the state is read.
    loop.context.restart();
    loop.context.run_for(100ms);
    const ReceivingState state = receiving.state().value();
    ASSERT_TRUE(std::holds_alternative<On>(state)) << toString(state);
    // The port is held as int32 in On and narrowed to uint16 for the connect below.
    const std::int32_t port = std::get<On>(state).port;
    EXPECT_TRUE(std::get<On>(state).advertised);
    EXPECT_TRUE(shows("ReceivingDesk;_tarnwick3._tcp;local;twn-netns.local;", true)) << browse();
    // Parseable browse output separates fields with semicolons, so the port with a semicolon on
    // each side shows that the record carries the bound port and not just a number inside another
    // field.
    std::string portField = ";";
    portField += std::to_string(port);
    portField += ';';
    EXPECT_NE(browse().find(portField), std::string::npos) << "advertised with the bound port";

    // Taking and connecting run together on the loop; both are finished before the accepted
    // connection and the client socket are closed.
    auto taking = loop.start(receiving.next());
    auto connecting = loop.start(core::net::NetworkSockets::connect(
        "192.0.2.1", static_cast<std::uint16_t>(port), loop.clock, core::net::NetworkSockets::CONNECT_TIMEOUT));
    loop.finish(taking);
    loop.finish(connecting);
    ASSERT_TRUE(taking.result().has_value());
    EXPECT_EQ(taking.result()->remoteAddress(), "192.0.2.1");
    taking.result()->connection()->close();
    connecting.result()->close();

    // Turning the wish off must both remove the record from the network and move the state to Off.
    wish.set(ReceivingWish{false, "ReceivingDesk"});
    EXPECT_TRUE(shows("ReceivingDesk;", false)) << "withdrawn once the wish is off";
    EXPECT_TRUE(std::holds_alternative<Off>(receiving.state().value()));
    // The run is cancelled and finished while receiving, the advertiser and the backend still
    // exist, so nothing refers to them once the locals are destroyed.
    running.cancel();
    loop.finish(running);
}

}  // namespace
}  // namespace twn::shared::receiving
