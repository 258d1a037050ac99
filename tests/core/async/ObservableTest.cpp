/*
 * Tests for Observable, a value holder whose set, update and compareAndSet report whether the
 * value changed, and whose waitUntil and stream let tasks wait for or follow its changes. A stream
 * gives the current value first and then only the newest value at each look, and it chains with
 * map and distinct. followLatest runs work for each value, cancelling the previous run first and
 * passing on a failure from the work.
 */
#include <string>
#include <vector>

#include "core/async/Observable.hpp"
#include "core/async/Stream.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;

class ObservableTest : public test::LoopTest {};

TEST_F(ObservableTest, SetNotifiesOnlyOnChange) {
    Observable<int> value(1);
    // Setting the value it already holds returns false.
    EXPECT_FALSE(value.set(1));
    EXPECT_TRUE(value.set(2));
    // update applies the function to the current value: 2 * 10 = 20.
    EXPECT_TRUE(value.update([](int v) { return v * 10; }));
    EXPECT_EQ(value.value(), 20);
    // compareAndSet fails and keeps 20 because the expected value, 3, is not current.
    EXPECT_FALSE(value.compareAndSet(3, 4));
    EXPECT_TRUE(value.compareAndSet(20, 21));
    EXPECT_EQ(value.value(), 21);
}

TEST_F(ObservableTest, WaitUntilAnswersAtOnceWhenItAlreadyHolds) {
    Observable<int> value(5);
    auto atLeastFive = [](int v) { return v >= 5; };
    auto atLeastNine = [](int v) { return v >= 9; };
    // 5 already satisfies atLeastFive, so this wait ends without any set.
    auto now = start(value.waitUntil(atLeastFive));
    auto later = start(value.waitUntil(atLeastNine));
    idle();
    ASSERT_TRUE(now.done());
    EXPECT_EQ(now.result(), 5);
    value.set(7);
    idle();
    // 7 is a change but not at least 9, so the wait goes on.
    EXPECT_FALSE(later.done());
    value.set(12);
    idle();
    ASSERT_TRUE(later.done());
    EXPECT_EQ(later.result(), 12);
}

TEST_F(ObservableTest, StreamStartsWithTheCurrentValueAndSkipsToTheNewest) {
    Observable<int> value(1);
    std::vector<int> seen;
    auto collect = [&]() -> asio::awaitable<void> {
        auto stream = value.stream();
        for (;;) {
            auto next = co_await stream.next();
            seen.push_back(*next);
        }
    };
    auto collector = start(collect());
    idle();
    value.set(2);
    value.set(3);  // set before the collector looks again: only the newest is seen
    idle();
    value.set(4);
    idle();
    // The first 1 comes from the stream's start, before any set.
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 4}));
    collector.cancel();
    idle();
}

TEST_F(ObservableTest, MapAndDistinctDropRepeatedResults) {
    Observable<int> value(1);
    std::vector<std::string> seen;
    auto parity = [](const int& v) { return std::string(v % 2 ? "odd" : "even"); };
    auto collect = [&]() -> asio::awaitable<void> {
        auto stream = value.stream().map(parity).distinct();
        for (;;) seen.push_back(*(co_await stream.next()));
    };
    auto collector = start(collect());
    for (int v : {3, 5, 6, 8, 9}) {
        value.set(v);
        idle();
    }
    // The parities are odd for 1, 3 and 5, even for 6 and 8, and odd for 9. distinct drops the
    // repeats, leaving odd, even, odd.
    EXPECT_EQ(seen, (std::vector<std::string>{"odd", "even", "odd"}));
    collector.cancel();
    idle();
}

TEST_F(ObservableTest, FollowLatestCancelsOldWorkBeforeStartingNew) {
    Observable<std::string> wish("off");
    std::vector<std::string> log;
    auto work = [&](std::string w) -> asio::awaitable<void> {
        log.push_back("start " + w);
        try {
            co_await clock.sleepFor(std::chrono::hours(1));
        } catch (...) {
            log.push_back("stop " + w);
            throw;
        }
        log.push_back("done " + w);
    };
    // Work for the current value, "off", starts at once.
    auto follower = start(wish.stream().followLatest(work));
    advance(1s);
    wish.set("on");
    advance(1s);
    wish.set("on as Den");
    advance(2h);
    // Each new value stopped the running work before the next began; only the last ran its full
    // hour.
    EXPECT_EQ(log, (std::vector<std::string>{"start off", "stop off", "start on", "stop on", "start on as Den",
                                             "done on as Den"}));
    follower.cancel();
    idle();
    EXPECT_TRUE(endedCancelled(follower));
}

TEST_F(ObservableTest, FollowLatestPassesWorkFailureOn) {
    Observable<int> value(0);
    auto work = [](int v) -> asio::awaitable<void> {
        if (v == 2) throw std::runtime_error("bad value");
        co_return;
    };
    auto follower = start(value.stream().followLatest(work));
    idle();
    value.set(1);
    idle();
    // The work for 0 and for 1 succeeded, so the follower keeps running.
    EXPECT_FALSE(follower.done());
    value.set(2);
    idle();
    ASSERT_TRUE(follower.done());
    // The failure of the work for 2 ends the follower with that same error.
    EXPECT_THROW(std::rethrow_exception(follower.failure()), std::runtime_error);
}

}  // namespace
}  // namespace twn::core::async::testing
