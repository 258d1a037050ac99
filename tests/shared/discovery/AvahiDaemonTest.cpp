// Runs against a real avahi-daemon inside the private network that tools/in-netns.sh makes; ctest
// starts it that way. Outside it every test skips.
#include "shared/discovery/AvahiBackend.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/async/Signal.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "core/discovery/DnsSdServiceAdvertiser.hpp"
#include "core/discovery/DnsSdServiceBrowser.hpp"
#include "support/TestLoop.hpp"

// The process environment, passed unchanged to each spawned helper so it inherits the test's
// environment variables.
extern char** environ;

namespace twn::shared::discovery {
namespace {

using namespace core::discovery;
using test::TestLoop;

// Copied to a std::string so it can be joined into avahi-browse commands and into the expected
// output lines.
const std::string TYPE(Advertisement::SERVICE_TYPE);
// One fixed device id for every advertisement; its hex form appears in the expected TXT line.
const auto ID = *core::protocol::DeviceId::parse("0123456789abcdef0123456789abcdef");

// A helper program that runs until the test ends it.
class Child {
public:
    // argv points into the owned `arguments` strings, which outlive posix_spawnp, and ends with
    // the null entry it requires. posix_spawnp searches PATH for argv[0]. A failed spawn leaves
    // pid_ at -1, which started() reports and stop() skips.
    explicit Child(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // SIGTERM and then waitpid, so the child is reaped and leaves no zombie. Resetting pid_ makes
    // a later call, such as the destructor's after an explicit stop, do nothing.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Runs a shell command and gathers all its standard output. If popen fails the result is empty,
// which a caller searching for text reads as "not shown".
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// Polls a one-shot browse of the real daemon until `text` shows (or, with `present` false, has gone),
// for at most ten seconds: the daemon probes a name before it answers for it, and a withdrawn
// record lingers for its last second.
bool browseShows(const std::string& text, bool present = true) {
    // Ten seconds with 100 ms pauses gives about a hundred browse attempts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // -r resolves each record, -p prints semicolon-separated lines, and -t stops after the
        // cached records. Error output is discarded.
        const bool shown = output("avahi-browse -rpt " + TYPE + " 2>/dev/null").find(text) != std::string::npos;
        if (shown == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Starts the daemon with the config named by TWN_AVAHI_CONFIG, then polls avahi-daemon --check up
// to 200 times, 50 ms apart (about 10 s). Without the variable it reports failure at once.
bool startDaemon() {
    const char* config = std::getenv("TWN_AVAHI_CONFIG");
    if (config == nullptr) return false;
    const std::string start = std::string("avahi-daemon --daemonize --no-chroot --no-drop-root --no-rlimits -f ") +
                              config + " && for i in $(seq 200); do avahi-daemon --check && exit 0; sleep 0.05; done";
    return std::system(start.c_str()) == 0;
}

class AvahiDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping before any member is built means nothing talks to a daemon outside the private
        // network.
        if (std::getenv("TWN_IN_NETNS") == nullptr) GTEST_SKIP() << "runs only through tools/in-netns.sh";
        // The browser and advertiser both borrow *backend. It is made first, and as the earliest
        // of the three members it is destroyed last.
        backend = std::make_unique<AvahiBackend>(loop.executor());
        browser = std::make_unique<DnsSdServiceBrowser>(*backend);
        advertiser = std::make_unique<DnsSdServiceAdvertiser>(*backend);
    }

    // Browses until cancelled, keeping every event; `seen` fires once `until` holds for the events.
    core::async::TaskHandle<void> startBrowse() {
        // Every event is kept. `seen` completes once the predicate that waitUntil installed holds
        // for all events so far. While `until` is empty, no signal is touched.
        auto collect = [this](BrowseEvent event) -> asio::awaitable<void> {
            events.push_back(std::move(event));
            if (until && until(events)) seen->complete();
            co_return;
        };
        return loop.start(browser->browse(TYPE, collect));
    }

    // A fresh Signal is installed before the predicate, so a callback during loop.run completes
    // this wait's signal. Checking the events already gathered first avoids waiting for a signal
    // that would never fire.
    void waitUntil(std::function<bool(const std::vector<BrowseEvent>&)> predicate) {
        seen = std::make_unique<core::async::Signal>();
        until = std::move(predicate);
        if (until(events)) return;
        loop.run(seen->wait());
    }

    TestLoop loop;
    std::unique_ptr<AvahiBackend> backend;
    std::unique_ptr<DnsSdServiceBrowser> browser;
    std::unique_ptr<DnsSdServiceAdvertiser> advertiser;
    std::vector<BrowseEvent> events;
    std::function<bool(const std::vector<BrowseEvent>&)> until;
    std::unique_ptr<core::async::Signal> seen;
};

TEST_F(AvahiDaemonTest, OurAdvertisementIsFoundWithItsTxtInOrderAndGoesWhenCancelled) {
    auto advertising = loop.start(advertiser->advertise(Advertisement::of("Desk", ID, "linux", 4242)));
    // Lets the advertiser hand the record to the daemon before the browse polling starts.
    loop.idle();
    // avahi-browse prints a record's entries last first; ours went out as v, id, p.
    EXPECT_TRUE(browseShows(";IPv4;Desk;" + TYPE +
                            ";local;twn-netns.local;192.0.2.1;4242;\"p=linux\" \"id=" + ID.hex() + "\" \"v=3\""));
    // Cancelling must end the task as cancelled and withdraw the record. The second browseShows
    // polls until ";Desk;" is gone.
    advertising.cancel();
    loop.finish(advertising);
    EXPECT_TRUE(test::endedCancelled(advertising));
    EXPECT_TRUE(browseShows(";Desk;", false));
}

// A second advertisement under a name already held is renamed by the daemon to "Twin #2" instead
// of failing, and both tasks keep running.
TEST_F(AvahiDaemonTest, TwoAdvertisementsWithOneNameBothStandTheSecondRenamed) {
    auto first = loop.start(advertiser->advertise(Advertisement::of("Twin", ID, "linux", 4000)));
    loop.idle();
    ASSERT_TRUE(browseShows(";IPv4;Twin;" + TYPE + ";local;twn-netns.local;192.0.2.1;4000;"));
    auto second = loop.start(advertiser->advertise(Advertisement::of("Twin", ID, "linux", 4001)));
    loop.idle();
    // avahi-browse writes the space and "#" of "Twin #2" as decimal escapes.
    EXPECT_TRUE(browseShows(";IPv4;Twin\\032\\0352;" + TYPE + ";local;twn-netns.local;192.0.2.1;4001;"));
    EXPECT_TRUE(browseShows(";IPv4;Twin;" + TYPE + ";local;twn-netns.local;192.0.2.1;4000;"));
    // One more idle pass after both records are seen, so a task that ended because of the rename
    // would show as done.
    loop.idle();
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    first.cancel();
    second.cancel();
    loop.finish(first);
    loop.finish(second);
}

TEST_F(AvahiDaemonTest, BrowserSeesAPublishedServiceWithTxtAndAddressesAndItsWithdrawal) {
    auto browsing = startBrowse();
    // An outside publisher, so the browser is checked on records it did not make itself; the TXT
    // keys are a, b and zz.
    Child publisher({"avahi-publish-service", "-s", "Pub", TYPE, "4343", "a=1", "b=2", "zz=3"});
    ASSERT_TRUE(publisher.started());
    const auto isPub = [](const BrowseEvent& event) {
        const auto* resolved = std::get_if<Resolved>(&event);
        if (resolved == nullptr || resolved->service.instanceName != "Pub") return false;
        const auto& addresses = resolved->service.addresses;
        return std::find(addresses.begin(), addresses.end(), "192.0.2.1") != addresses.end() &&
               std::find(addresses.begin(), addresses.end(), "2001:db8::1") != addresses.end();
    };
    // Waits for a resolved "Pub" that carries both its IPv4 and its IPv6 address; an earlier
    // Resolved event may lack one of them.
    waitUntil([&](const auto& seen) { return std::any_of(seen.begin(), seen.end(), isPub); });
    const auto found = std::find_if(events.begin(), events.end(), isPub);
    const ResolvedService& service = std::get<Resolved>(*found).service;
    EXPECT_EQ(service.port, 4343);
    EXPECT_EQ(service.txt, (TxtPairs{{"a", "1"}, {"b", "2"}, {"zz", "3"}}));
    for (const std::string& address : service.addresses) {
        // Link-local addresses keep the interface they are reachable on.
        if (address.rfind("fe80", 0) == 0) {
            EXPECT_NE(address.find("%twn0"), std::string::npos) << address;
        }
    }

    publisher.stop();
    // The withdrawal must be the latest event: a Lost carrying the instance name.
    waitUntil([](const auto& seen) { return !seen.empty() && seen.back() == BrowseEvent{Lost{"Pub"}}; });
    browsing.cancel();
    loop.finish(browsing);
    EXPECT_TRUE(test::endedCancelled(browsing));
}

TEST_F(AvahiDaemonTest, DaemonStoppingEndsBrowseAndAdvertisementWithDiscoveryException) {
    auto browsing = startBrowse();
    auto advertising = loop.start(advertiser->advertise(Advertisement::of("Going", ID, "linux", 4444)));
    loop.idle();
    ASSERT_TRUE(browseShows(";Going;"));
    // Killing the daemon must end both running tasks with DiscoveryException, not leave them
    // waiting.
    ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
    loop.finish(browsing);
    loop.finish(advertising);
    EXPECT_THROW(browsing.result(), DiscoveryException);
    EXPECT_THROW(advertising.result(), DiscoveryException);

    // While the daemon is away nothing starts, and nothing hangs.
    auto refused = loop.start(advertiser->advertise(Advertisement::of("Later", ID, "linux", 4445)));
    loop.finish(refused);
    EXPECT_THROW(refused.result(), DiscoveryException);
    // Starts the daemon again so later tests in this process find it running.
    ASSERT_TRUE(startDaemon());
}

}  // namespace
}  // namespace twn::shared::discovery
