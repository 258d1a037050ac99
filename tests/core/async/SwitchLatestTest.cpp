/*
 * Tests of switchLatest, which follows the stream made from the newest outer value and drops the
 * one it followed before. The fixture feeds the outer stream by hand and, through followed(), maps
 * each outer value to one of three hand-fed inner feeds, while the collector gathers the output
 * into out. The tests cover switching, a new stream racing an old value, ending, a pull cancelled
 * around a switch, and a combineLatest over a list that changes.
 */
#include <array>
#include <memory>
#include <vector>

#include "StreamFeed.hpp"
#include "core/async/CombineLatest.hpp"
#include "core/async/Observable.hpp"
#include "core/async/SwitchLatest.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using test::Collected;
using test::collectInto;
using test::endedCancelled;
using test::StreamFeed;

class SwitchLatestTest : public test::LoopTest {
protected:
    StreamFeed<int> outer;
    std::array<StreamFeed<int>, 3> inner;
    std::shared_ptr<Collected<int>> out = std::make_shared<Collected<int>>();

    Stream<int> followed() {
        // The outer value is used as an index, so only 0, 1 and 2 are valid and at() throws for
        // others; each stream() call also makes that feed's held() track the stream just made.
        auto follow = [this](const int& which) { return inner.at(static_cast<std::size_t>(which)).stream(); };
        return switchLatest(outer.stream(), follow);
    }
};

// Trace: inner[0] gives 1, then the outer switches to 1, so the 2 later pushed on inner[0] is
// dropped and 3 from inner[1] follows, giving {1, 3}.
TEST_F(SwitchLatestTest, FollowsOnlyTheNewestStreamAndDropsTheOld) {
    auto collector = start(collectInto(followed(), out));
    outer.push(0);
    idle();
    inner[0].push(1);
    idle();
    outer.push(1);
    idle();
    inner[0].push(2);
    inner[1].push(3);
    idle();
    EXPECT_EQ(out->seen, (std::vector<int>{1, 3}));
    // held() false shows the dropped inner stream was released, and waiting() 0 shows no pull was
    // left parked on it.
    EXPECT_FALSE(inner[0].held());
    EXPECT_EQ(inner[0].waiting(), 0);
    collector.cancel();
    idle();
    EXPECT_TRUE(endedCancelled(collector));
    // After the cancel, no pull may still wait on the outer stream or on the stream it followed
    // last.
    EXPECT_EQ(outer.waiting() + inner[1].waiting(), 0);
}

TEST_F(SwitchLatestTest, NewStreamWinsOverAValueOfTheOldArrivingWithIt) {
    auto collector = start(collectInto(followed(), out));
    outer.push(0);
    idle();
    inner[0].push(5);
    // Pushed in the same turn as the 5 on inner[0], so the switch must win and the 5 never reaches
    // the output.
    outer.push(1);
    idle();
    inner[1].push(7);
    idle();
    EXPECT_EQ(out->seen, (std::vector<int>{7}));
    collector.cancel();
    idle();
}

TEST_F(SwitchLatestTest, EndsOnceTheOuterAndTheLastFollowedStreamHaveEnded) {
    auto collector = start(collectInto(followed(), out));
    outer.push(0);
    // The outer ends right after naming 0, yet output goes on while inner[0] still runs.
    outer.end();
    idle();
    inner[0].push(4);
    idle();
    // Only the outer has ended here, so the output must stay open.
    EXPECT_FALSE(out->ended);
    inner[0].end();
    idle();
    EXPECT_TRUE(out->ended);
    EXPECT_EQ(out->seen, (std::vector<int>{4}));
    EXPECT_TRUE(collector.done());
}

TEST_F(SwitchLatestTest, CancelledPullKeepsTheNewStream) {
    // Both orders of the switch and the cancel of a waiting pull are tried; either way the switch
    // to 1 must survive the cancel.
    for (const bool switchFirst : {true, false}) {
        SCOPED_TRACE(switchFirst ? "switch, then cancel" : "cancel, then switch");
        StreamFeed<int> names;
        std::array<StreamFeed<int>, 2> values;
        auto follow = [&values](const int& which) { return values.at(static_cast<std::size_t>(which)).stream(); };
        auto stream = switchLatest(names.stream(), follow);
        names.push(0);
        auto pull = start(stream.next());
        idle();
        if (switchFirst) names.push(1);
        pull.cancel();
        if (!switchFirst) names.push(1);
        idle();
        ASSERT_TRUE(endedCancelled(pull));
        values[0].push(100);
        values[1].push(200);
        // values[0] also has a value waiting, so getting 200 rather than 100 shows the cancelled
        // pull did not undo the switch.
        EXPECT_EQ(run(stream.next()), 200);
    }
}

// The transfer list's shape: a list of things, each with a state stream of its own; the combination
// follows the current list only.
TEST_F(SwitchLatestTest, CombinationOverAChangingListFollowsTheCurrentList) {
    // Each Observable starts with a current value, so the collector sees {0, 10} at once, before
    // any set().
    std::array<Observable<int>, 3> rows{Observable<int>(0), Observable<int>(10), Observable<int>(20)};
    Observable<std::vector<int>> listed(std::vector<int>{0, 1});
    auto rowsOf = [&rows](const std::vector<int>& ids) {
        std::vector<Stream<int>> streams;
        for (int id : ids) streams.push_back(rows.at(static_cast<std::size_t>(id)).stream());
        return combineLatest(std::move(streams));
    };
    auto seen = std::make_shared<Collected<std::vector<int>>>();
    auto collector = start(collectInto(switchLatest(listed.stream(), rowsOf), seen));
    idle();
    rows[1].set(11);
    idle();
    listed.set({2});
    idle();
    rows[0].set(1);  // no longer listed
    idle();
    // An empty list still yields one empty combination, recorded as {}.
    listed.set({});
    idle();
    rows[2].set(21);
    idle();
    // The combination follows list order with the rows' current values, 21 and then 1.
    listed.set({2, 0});
    idle();
    using Lists = std::vector<std::vector<int>>;
    EXPECT_EQ(seen->seen, (Lists{{0, 10}, {0, 11}, {20}, {}, {21, 1}}));
    collector.cancel();
    idle();
}

}  // namespace
}  // namespace twn::core::async::testing
