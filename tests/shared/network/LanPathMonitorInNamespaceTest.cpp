// The monitor against the real kernel. These tests change links, so they run only inside the network
// namespace that in-netns.sh makes (ctest runs them through it); anywhere else they are skipped.

#include "shared/network/LanPathMonitor.hpp"

#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace twn::shared::network {
namespace {

using namespace std::chrono_literals;

class LanPathMonitorInNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* inside = std::getenv("TWN_TEST_NETNS");
        if (inside == nullptr || std::string(inside) != "1")
            GTEST_SKIP() << "runs only inside the namespace of in-netns.sh";
        // A veth pair left down, without the automatic IPv6 link-local addresses: only what a test
        // gives counts. twn0 has carrier only while its peer twn1 is up.
        shell("ip link add name twn0 type veth peer name twn1");
        shell("ip link set twn0 addrgenmode none");
        shell("ip link set twn1 addrgenmode none");
    }
    void TearDown() override {
        if (std::getenv("TWN_TEST_NETNS") != nullptr) static_cast<void>(std::system("ip link del twn0 2>/dev/null"));
    }

    static void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // Lets the monitor read what the kernel has sent by now: real time, but a fraction of a second.
    void settle() {
        loop.context.restart();
        loop.context.run_for(150ms);
        loop.idle();
    }

    void makeUsable() { shell("ip link set twn0 up && ip link set twn1 up && ip addr add 192.0.2.1/24 dev twn0"); }

    test::TestLoop loop;
    LanPathMonitor monitor;
};

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST_F(LanPathMonitorInNamespaceTest, AwaitAvailableWaitsForCarrierAndAnAddressOnAWatchedLink) {
    auto waiting = loop.start(monitor.awaitAvailable());
    settle();
    EXPECT_FALSE(waiting.done()) << "loopback alone is no local network";
    shell("ip link set twn0 up && ip addr add 192.0.2.1/24 dev twn0");
    settle();
    EXPECT_FALSE(waiting.done()) << "twn0 has no carrier while twn1 is down";
    shell("ip addr del 192.0.2.1/24 dev twn0 && ip link set twn1 up");
    // Duplicate address detection keeps it tentative for a second at least.
    shell("ip -6 addr add 2001:db8::1/64 dev twn0");
    settle();
    EXPECT_FALSE(waiting.done()) << "a tentative IPv6 address is not usable yet";
    shell("ip addr add 192.0.2.1/24 dev twn0");
    loop.finish(waiting);
    EXPECT_FALSE(waiting.failure());

    // Already usable: returns on the first report.
    loop.run(monitor.awaitAvailable());
}

TEST_F(LanPathMonitorInNamespaceTest, AwaitChangeIgnoresTheFirstReportNoiseAndCarrierLoss) {
    makeUsable();
    loop.run(monitor.awaitAvailable());

    auto waiting = loop.start(monitor.awaitChange());
    settle();
    EXPECT_FALSE(waiting.done()) << "the state at the moment of asking is no news";
    shell("ip link set twn0 mtu 1400 && ip link set twn0 txqueuelen 500");
    settle();
    EXPECT_FALSE(waiting.done()) << "link messages that change nothing that counts are no news";
    shell("ip addr add 192.0.2.2/24 dev twn0");
    loop.finish(waiting);
    EXPECT_FALSE(waiting.failure());

    auto again = loop.start(monitor.awaitChange());
    settle();
    shell("ip link set twn1 down");
    settle();
    EXPECT_FALSE(again.done()) << "a path that goes away does not end the wait";
    shell("ip link set twn1 up");
    loop.finish(again);
    EXPECT_FALSE(again.failure());
}

TEST_F(LanPathMonitorInNamespaceTest, ReadsTheTablesAgainWhenTheKernelDroppedMessages) {
    shell("ip link set twn0 up && ip link set twn1 up");
    auto waiting = loop.start(monitor.awaitAvailable());
    settle();
    ASSERT_FALSE(waiting.done());
    // Far more address messages than the socket can hold while the loop is not reading, then the one
    // that matters: it is dropped with the rest, and only reading the tables again finds it.
    const auto script = std::filesystem::temp_directory_path() / "twn-many-addresses.batch";
    {
        std::ofstream out(script);
        for (int i = 0; i < 4000; ++i) out << "addr add 10.77." << i / 250 << '.' << (i % 250 + 1) << "/32 dev lo\n";
    }
    shell("ip -batch " + script.string());
    shell("ip addr add 192.0.2.1/24 dev twn0");
    std::filesystem::remove(script);
    loop.finish(waiting);
    EXPECT_FALSE(waiting.failure());
}

TEST_F(LanPathMonitorInNamespaceTest, CancellingAWaitClosesItsSocket) {
    makeUsable();
    loop.run(monitor.awaitAvailable());  // the loop's own descriptors exist from the first wait on
    const std::size_t before = openDescriptors();
    auto waiting = loop.start(monitor.awaitChange());
    settle();
    ASSERT_FALSE(waiting.done());
    EXPECT_EQ(openDescriptors(), before + 1);
    waiting.cancel();
    loop.finish(waiting);
    EXPECT_TRUE(test::endedCancelled(waiting));
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace twn::shared::network
