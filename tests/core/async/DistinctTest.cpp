#include <optional>
#include <vector>

#include "StreamFeed.hpp"
#include "core/async/Stream.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

class DistinctTest : public test::LoopTest {};

// The repeat that arrives in the same turn as the cancel is still skipped, and the change after it
// is the next value: a cancelled pull neither forgets what it saw last nor loses a value.
TEST_F(DistinctTest, CancelledPullKeepsWhatWasSeenLast) {
    test::StreamFeed<int> feed;
    auto changes = feed.stream().distinct();
    feed.push(1);
    EXPECT_EQ(run(changes.next()), 1);
    auto pull = start(changes.next());
    idle();
    feed.push(1);
    pull.cancel();
    feed.push(2);
    idle();
    ASSERT_TRUE(pull.done());
    EXPECT_EQ(test::wonOrNext(*this, pull, changes), 2);
    feed.push(2);
    feed.push(1);
    feed.end();
    EXPECT_EQ(run(changes.next()), 1);
    EXPECT_EQ(run(changes.next()), std::nullopt);
}

}  // namespace
}  // namespace twn::core::async::testing
