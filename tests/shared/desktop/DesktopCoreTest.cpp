/*
 * Checks DesktopCore's watches, its close, its lazy choice of identity store and the static
 * cancelWithin helper. The fixture builds the core with a platform factory that throws, so any
 * path that builds a platform record fails the test. Members are destroyed in reverse order, so
 * the core goes before the watched Observable and the TestLoop it may resume on. Watched values
 * arrive on the InterfaceThread, so the tests pump it with runUntil. The cancelWithin tests use
 * the TestLoop clock, so elapsed time is exact.
 */
#include "shared/desktop/DesktopCore.hpp"

#include "InterfaceThread.hpp"
#include "core/async/Cancellation.hpp"
#include "core/async/Signal.hpp"
#include "core/sender/SourceException.hpp"
#include "support/TempFolder.hpp"
#include "support/TestLoop.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace twn::shared::desktop {
namespace {

using namespace std::chrono_literals;

/// The record of a start is never asked for in these tests.
app::PlatformServices noPlatform(const DesktopCore::PlatformRequest&) {
    // Throwing std::logic_error makes any unexpected platform build fail the test that caused it.
    throw std::logic_error("a platform record was built");
}

class DesktopCoreTest : public ::testing::Test {
protected:
    test::TempFolder root;
    InterfaceThread ui;
    // Observables that the core watches outlive it.
    core::async::Observable<int> state{1};
    // Work offloaded to the core's pool may resume here: the core (and its pool) ends first.
    test::TestLoop loop;
    // The core is held in an optional so a test can destroy it early with reset(), which joins its
    // work before the checks that follow.
    std::optional<DesktopCore> core{std::in_place, ui.post(), &noPlatform};

    // This returns a factory rather than a stream, so each watch can open a stream of its own.
    std::function<core::async::Stream<int>()> stateStream() {
        return [this] { return state.stream(); };
    }
};

TEST_F(DesktopCoreTest, AWatchDeliversTheCurrentValueFirstThenEachChangeUntilStopped) {
    std::vector<int> seen;
    Watching watching = core->watch<int>(stateStream(), [&seen](int value) { seen.push_back(value); });
    // The first delivery is the current value, 1, before any set() call.
    ui.runUntil([&] { return seen.size() == 1; });
    EXPECT_EQ(seen, std::vector<int>{1});

    state.set(2);
    ui.runUntil([&] { return seen.size() == 2; });
    state.set(3);
    ui.runUntil([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    watching.stop();
    watching.stop();  // a second stop does nothing more
    core.reset();     // joins: the watch has ended
    EXPECT_TRUE(watching.ended());
    watching.stop();  // nor does a stop after the end
    state.set(4);
    // After the stop and the join, set(4) puts nothing on the interface thread, so no callback is
    // left waiting.
    EXPECT_EQ(ui.waiting(), 0u);
}

TEST_F(DesktopCoreTest, TwoWatchesOfOneValueRunIndependently) {
    std::vector<int> first;
    std::vector<int> second;
    Watching one = core->watch<int>(stateStream(), [&first](int value) { first.push_back(value); });
    Watching two = core->watch<int>(stateStream(), [&second](int value) { second.push_back(value); });
    ui.runUntil([&] { return first.size() == 1 && second.size() == 1; });
    one.stop();
    // With one stopped, only the second watch still receives values, and it sees 5 after the
    // initial 1.
    state.set(5);
    ui.runUntil([&] { return second.size() == 2; });
    EXPECT_EQ(second, (std::vector<int>{1, 5}));
    EXPECT_FALSE(two.ended());
}

TEST_F(DesktopCoreTest, CloseAsksOnlyOnceAndLaterCallsEndCancelled) {
    std::vector<int> seen;
    Watching watching = core->watch<int>(stateStream(), [&seen](int value) { seen.push_back(value); });
    core->close();
    core->close();
    EXPECT_TRUE(core->isClosed());

    // Once closed, the core ends this start as a cancellation, even with null confirmer and secret
    // arguments.
    auto outcome = ui.await<EngineStart>([&](auto done) {
        core->startSending(root / "data", root / "records", "1.0", nullptr, nullptr, nullptr, std::move(done));
    });
    ASSERT_FALSE(outcome.succeeded());
    EXPECT_TRUE(core::async::isCancellation(outcome.failure()));

    // A watch begun after close is already ended when reset() joins.
    Watching late = core->watch<int>(stateStream(), [&seen](int value) { seen.push_back(value); });
    core.reset();  // joins at once: everything in the scope was cancelled
    EXPECT_TRUE(watching.ended());
    EXPECT_TRUE(late.ended());
}

TEST_F(DesktopCoreTest, TheIdentityStoreIsTheRecordedChoiceMadeAtItsFirstUse) {
    const std::string data = root / "data";
    // Nothing exists on disk yet (stat below fails), so the store makes its choice on first use,
    // not here.
    auto store = core->identityStore(data);
    struct stat facts {};
    EXPECT_NE(::stat(data.c_str(), &facts), 0) << "nothing is made before the store is used";

    // A key file already there decides the choice without asking for a Secret Service.
    ::mkdir(data.c_str(), 0700);
    // Any 32-byte key will do; all sevens is easy to compare.
    const std::vector<std::uint8_t> key(32, 7);
    std::ofstream(data + "/identity.key", std::ios::binary).write(reinterpret_cast<const char*>(key.data()), 32);

    auto read = loop.run(store->read());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()), key);
    // The choice is written to "identity-store" as the single word "file".
    std::ifstream record(data + "/identity-store");
    std::string word;
    record >> word;
    EXPECT_EQ(word, "file");
}

// For limits of 0 and -5ms, the cancelling awaitable never runs, so its flag stays false.
TEST(DesktopCoreCancelWithinTest, ALimitOfZeroOrLessCancelsNothing) {
    for (const auto limit : {0ms, -5ms}) {
        test::TestLoop loop;
        bool started = false;
        auto cancelling = [](bool& flag) -> asio::awaitable<void> {
            flag = true;
            co_return;
        };
        loop.run(DesktopCore::cancelWithin(loop.clock, limit, cancelling(started)));
        EXPECT_FALSE(started);
    }
}

TEST(DesktopCoreCancelWithinTest, ACancellationThatTakesLongerEndsAtTheLimitWithoutAFailure) {
    test::TestLoop loop;
    core::async::Signal never;
    auto waiting = [](core::async::Signal& signal) -> asio::awaitable<void> { co_await signal.wait(); };
    const auto start = loop.clock.now();
    // The signal is never set, so cancelWithin returns after exactly 3000ms of clock time, and
    // loop.run sees no exception.
    loop.run(DesktopCore::cancelWithin(loop.clock, 3000ms, waiting(never)));
    EXPECT_EQ(loop.clock.now() - start, 3000ms);
}

TEST(DesktopCoreCancelWithinTest, ACancellationThatEndsEarlierEndsTheCall) {
    test::TestLoop loop;
    auto quick = [](core::async::Clock& clock) -> asio::awaitable<void> { co_await clock.sleepFor(200ms); };
    const auto start = loop.clock.now();
    // The cancellation finishes at 200ms, and cancelWithin returns then, not at the 3000ms limit.
    loop.run(DesktopCore::cancelWithin(loop.clock, 3000ms, quick(loop.clock)));
    EXPECT_EQ(loop.clock.now() - start, 200ms);
}

}  // namespace
}  // namespace twn::shared::desktop
