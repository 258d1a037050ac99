/*
 * Tests for combineLatest, which merges several streams into one that gives the latest value of
 * each, as a list or, for mixed types, a tuple. Two StreamFeeds, a and b, feed the fixture's
 * collector. The tests check that nothing comes out until every stream has a value and that values
 * arriving in one turn give one list. They also cover when the combined stream ends, how a failure
 * or a cancelled pull is handled, and that cancelling leaves no pull waiting on any feed.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "StreamFeed.hpp"
#include "core/async/CombineLatest.hpp"
#include "core/async/Observable.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using test::Collected;
using test::collectInto;
using test::endedCancelled;
using test::StreamFeed;
using Lists = std::vector<std::vector<int>>;

class CombineLatestTest : public test::LoopTest {
protected:
    StreamFeed<int> a;
    StreamFeed<int> b;
    // Shared so that the collecting task and the test both read what arrived.
    std::shared_ptr<Collected<std::vector<int>>> out = std::make_shared<Collected<std::vector<int>>>();

    // Starts the collector on the loop. Pushed values reach out->seen only after the test idles.
    TaskHandle<void> collectBoth() {
        return start(collectInto(combineLatest(std::vector{a.stream(), b.stream()}), out));
    }
};

TEST_F(CombineLatestTest, WaitsForEveryStreamThenGivesEachChangeInInputOrder) {
    auto collector = collectBoth();
    a.push(1);
    idle();
    // Only a has a value, so no list can be formed yet.
    EXPECT_TRUE(out->seen.empty());
    b.push(10);
    idle();
    a.push(2);
    idle();
    b.push(20);
    idle();
    // After the first full list, each change gives a new list in the order the changes were
    // pushed.
    EXPECT_EQ(out->seen, (Lists{{1, 10}, {2, 10}, {2, 20}}));
    collector.cancel();
    idle();
    // Neither feed ended, so the collector finishes only through the cancel.
    EXPECT_TRUE(endedCancelled(collector));
}

TEST_F(CombineLatestTest, ValuesArrivingTogetherGiveOneList) {
    auto collector = collectBoth();
    a.push(1);
    b.push(10);
    idle();
    a.push(2);
    b.push(20);
    idle();
    // Pushes made in one turn give a single list: {2, 20}, not {2, 10} followed by {2, 20}.
    EXPECT_EQ(out->seen, (Lists{{1, 10}, {2, 20}}));
    collector.cancel();
    idle();
}

TEST_F(CombineLatestTest, EmptyListGivesOneEmptyListThenEnds) {
    // With no input streams, the combined stream gives one empty list and then ends.
    run(collectInto(combineLatest(std::vector<Stream<int>>{}), out));
    EXPECT_EQ(out->seen, (Lists{{}}));
    EXPECT_TRUE(out->ended);
}

TEST_F(CombineLatestTest, EndsOnlyWhenNoListCanFollow) {
    struct Case {
        const char* name;
        bool aGivesFirst;
        bool endA;
        bool endB;
        bool ended;
    };
    // A stream that ended after giving a value keeps that value in every list, so the result ends
    // only when all streams have ended. A stream that ended before any value means no list can
    // ever form, so the result ends at once.
    const Case cases[] = {
        {"one stream ended after its value: the other still moves", true, true, false, false},
        {"every stream ended", true, true, true, true},
        {"a stream ended before its first value", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFeed<int> x;
        StreamFeed<int> y;
        auto seen = std::make_shared<Collected<std::vector<int>>>();
        auto collector = start(collectInto(combineLatest(std::vector{x.stream(), y.stream()}), seen));
        if (c.aGivesFirst) x.push(1);
        if (c.endA) x.end();
        if (c.endB) y.end();
        idle();
        EXPECT_EQ(seen->ended, c.ended);
        EXPECT_EQ(collector.done(), c.ended);
        collector.cancel();
        idle();
        // Whether the collector ended or was cancelled, neither feed has a pull left waiting on
        // it.
        EXPECT_EQ(x.waiting() + y.waiting(), 0);
    }
}

TEST_F(CombineLatestTest, FailureOfOneStreamEndsItAndLeavesNoPullBehind) {
    auto collector = collectBoth();
    a.push(1);
    idle();
    // The failure of a ends the combined stream with that exception, although b never failed.
    a.fail(std::make_exception_ptr(std::runtime_error("source broke")));
    idle();
    ASSERT_TRUE(collector.done());
    EXPECT_THROW(collector.result(), std::runtime_error);
    // b's pending pull was released as well.
    EXPECT_EQ(a.waiting() + b.waiting(), 0);
}

// A value that arrives in the same turn as the cancel of the pull waiting for it is never lost:
// either that pull gives it, or the next list holds it.
TEST_F(CombineLatestTest, CancelledPullLosesNoValue) {
    for (const bool valueFirst : {true, false}) {
        SCOPED_TRACE(valueFirst ? "value, then cancel" : "cancel, then value");
        StreamFeed<int> x;
        StreamFeed<int> y;
        auto combined = combineLatest(std::vector{x.stream(), y.stream()});
        // Both feeds already hold a value, so the first pull gives {1, 10} at once.
        x.push(1);
        y.push(10);
        EXPECT_EQ(run(combined.next()), (std::vector<int>{1, 10}));
        auto pull = start(combined.next());
        idle();
        if (valueFirst) x.push(2);
        pull.cancel();
        if (!valueFirst) x.push(2);
        idle();
        ASSERT_TRUE(pull.done());
        EXPECT_EQ(test::wonOrNext(*this, pull, combined), (std::vector<int>{2, 10}));
        // The 2 that was pushed must not stay behind in either feed, and no pull is left waiting
        // on them.
        EXPECT_EQ(x.unread() + y.unread(), 0u);
        EXPECT_EQ(x.waiting() + y.waiting(), 0);
    }
}

TEST_F(CombineLatestTest, DroppedCollectorReleasesEveryStream) {
    auto collector = collectBoth();
    a.push(1);
    b.push(2);
    idle();
    // While the collector waits, each feed has exactly one pull pending.
    EXPECT_EQ(a.waiting() + b.waiting(), 2);
    collector.cancel();
    idle();
    EXPECT_EQ(a.waiting() + b.waiting(), 0);
    // After the cancel, the collector holds neither stream.
    EXPECT_FALSE(a.held());
    EXPECT_FALSE(b.held());
}

TEST_F(CombineLatestTest, StreamsOfDifferentTypesGiveTuples) {
    Observable<int> count(1);
    Observable<std::string> name("one");
    std::vector<std::tuple<int, std::string>> seen;
    auto collect = [&]() -> asio::awaitable<void> {
        // Arguments of different types give tuples. Observable streams start with their current
        // value, so {1, "one"} comes at once.
        auto both = combineLatest(count.stream(), name.stream());
        for (;;) seen.push_back(*(co_await both.next()));
    };
    auto collector = start(collect());
    idle();
    count.set(2);
    idle();
    // Two sets in one turn give the single tuple {3, "two"}.
    name.set("two");
    count.set(3);
    idle();
    using Seen = std::vector<std::tuple<int, std::string>>;
    EXPECT_EQ(seen, (Seen{{1, "one"}, {2, "one"}, {3, "two"}}));
    collector.cancel();
    idle();
}

}  // namespace
}  // namespace twn::core::async::testing
