/*
 * Tests selectFirst, which waits on several arms and reports the ready arm that comes earliest in
 * the argument list, by index or by the name given with on(). The arms watch a Signal, an
 * UnboundedQueue, a Rendezvous or a deadline on the test clock, or never become ready. The tests
 * check that a select only looks and consumes nothing, that watches and deadline waits are
 * withdrawn when it ends or is cancelled, that a readiness lost before the select resumes is not
 * reported, and that many selects on one long-lived signal keep working.
 */
#include <optional>
#include <string>
#include <vector>

#include "core/async/Rendezvous.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/Signal.hpp"
#include "core/async/UnboundedQueue.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;

class SelectFirstTest : public test::LoopTest {
protected:
    // These long-lived primitives are shared by the tests below; the first test builds its own for
    // each case.
    Signal cancelled;
    UnboundedQueue<std::string> wishes;
    Rendezvous<int> frames;
};

TEST_F(SelectFirstTest, EarliestReadyArmWinsTies) {
    struct Case {
        const char* name;
        bool cancel;
        bool wish;
        bool frame;
        bool deadlinePassed;
        std::size_t expected;
    };
    // The expected index is the first ready arm in argument order: cancel 0, queue 1, rendezvous
    // 2, deadline 3. In "frame and deadline", both are ready, but the rendezvous comes before the
    // deadline, so the result is 2.
    const Case cases[] = {
        {"all ready", true, true, true, true, 0},
        {"wish and frame", false, true, true, false, 1},
        {"frame and deadline", false, false, true, true, 2},
        {"only deadline", false, false, false, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Signal cancel;
        UnboundedQueue<std::string> queue;
        Rendezvous<int> rendezvous;
        std::optional<int> box = 7;
        if (c.cancel) cancel.complete();
        if (c.wish) queue.push("receive");
        TaskHandle<void> sender;
        // The sender is started before the select, so its waiting value makes the rendezvous arm
        // ready.
        if (c.frame) sender = start(rendezvous.send(box));
        // An offset of 0s puts the deadline at the current time, so that arm is ready at once.
        const TimeMark deadline = clock.now() + (c.deadlinePassed ? Duration(0s) : Duration(1h));
        auto select = start(selectFirst(arm(cancel), arm(queue), arm(rendezvous), deadlineArm(clock, deadline)));
        idle();
        ASSERT_TRUE(select.done());
        EXPECT_EQ(select.result(), c.expected);
        // Nothing was consumed by the select: the queue keeps its wish, the sender its value.
        EXPECT_EQ(queue.size(), c.wish ? 1u : 0u);
        if (c.frame) {
            // The select left the sender waiting. tryReceive takes the 7, and the following idle()
            // lets the send complete.
            EXPECT_FALSE(sender.done());
            EXPECT_EQ(rendezvous.tryReceive(), 7);
            idle();
            EXPECT_TRUE(sender.done());
        } else {
            EXPECT_EQ(box, 7);
        }
    }
}

TEST_F(SelectFirstTest, NamedArmsReportTheNameOfTheEarliestReadyArm) {
    // Declared in another order than the arms, so a name taken from a position would show.
    enum class Ended { TimeUp, Frame, Wish, Cancel };
    const TimeMark deadline = clock.now() + 30s;
    // The wish is pushed before the signal completes, but both are ready when the select resumes,
    // so Cancel wins as the earlier arm and the wish stays queued.
    auto select = start(selectFirst(on(Ended::Cancel, arm(cancelled)), on(Ended::Wish, arm(wishes)),
                                    on(Ended::Frame, arm(frames)), on(Ended::TimeUp, deadlineArm(clock, deadline))));
    idle();
    EXPECT_FALSE(select.done());
    wishes.push("hold");
    cancelled.complete();
    idle();
    ASSERT_TRUE(select.done());
    EXPECT_EQ(select.result(), Ended::Cancel);
    EXPECT_EQ(wishes.size(), 1u);

    Signal quiet;
    // quiet never completes, so only reaching the deadline at 30s can end this select.
    auto timed = start(selectFirst(on(Ended::Cancel, arm(quiet)), on(Ended::TimeUp, deadlineArm(clock, deadline))));
    advance(30s);
    ASSERT_TRUE(timed.done());
    EXPECT_EQ(timed.result(), Ended::TimeUp);
}

TEST_F(SelectFirstTest, WaitsForTheFirstArmToBecomeReady) {
    const TimeMark deadline = clock.now() + 30s;
    auto select = start(selectFirst(arm(cancelled), arm(wishes), arm(frames), deadlineArm(clock, deadline)));
    advance(10s);
    EXPECT_FALSE(select.done());
    wishes.push("hold");
    idle();
    ASSERT_TRUE(select.done());
    EXPECT_EQ(select.result(), 1u);
    EXPECT_EQ(wishes.tryReceive(), "hold");
    EXPECT_EQ(clock.pendingWaits(), 0u);  // the losing deadline was withdrawn
}

TEST_F(SelectFirstTest, DeadlineArmFiresAtItsTime) {
    const TimeMark deadline = clock.now() + 45s;
    // neverArm at index 1 never becomes ready. At 44s the deadline has not passed; the next second
    // reaches it exactly, so the result is 2.
    auto select = start(selectFirst(arm(cancelled), neverArm(), deadlineArm(clock, deadline)));
    advance(44s);
    EXPECT_FALSE(select.done());
    advance(1s);
    ASSERT_TRUE(select.done());
    EXPECT_EQ(select.result(), 2u);
}

TEST_F(SelectFirstTest, CancelledSelectWithdrawsEveryWatch) {
    auto select = start(selectFirst(arm(cancelled), arm(frames), deadlineArm(clock, clock.now() + 1h)));
    idle();
    select.cancel();
    idle();
    EXPECT_TRUE(endedCancelled(select));
    // The select's deadline wait was removed from the clock along with its other watches.
    EXPECT_EQ(clock.pendingWaits(), 0u);
    // A sender arriving afterwards is not taken by the dead select.
    std::optional<int> box = 3;
    auto sender = start(frames.send(box));
    idle();
    // No select is watching the rendezvous any more, so the sender waits until tryReceive below
    // takes the 3.
    EXPECT_FALSE(sender.done());
    EXPECT_EQ(frames.tryReceive(), 3);
    idle();
    EXPECT_TRUE(sender.done());
}

TEST_F(SelectFirstTest, ReadyArmTakenByAnotherBeforeTheSelectLooksIsNotReported) {
    // The queue arm is index 0 and the deadline is index 1.
    auto select = start(selectFirst(arm(wishes), deadlineArm(clock, clock.now() + 10s)));
    idle();
    wishes.push("gone");
    // The wish woke the queue arm but was gone when the select looked, so the select keeps waiting
    // and the deadline ends it with 1.
    EXPECT_EQ(wishes.tryReceive(), "gone");  // taken before the select resumed
    advance(10s);
    ASSERT_TRUE(select.done());
    EXPECT_EQ(select.result(), 1u);
}

TEST_F(SelectFirstTest, RepeatedSelectsOnALongLivedSignalDoNotPileUp) {
    // Each round adds a watch on cancelled and withdraws it when the queue arm wins. After 100
    // rounds, a select still has to be woken by the signal and report 0.
    for (int i = 0; i < 100; ++i) {
        wishes.push("w");
        auto select = start(selectFirst(arm(cancelled), arm(wishes)));
        idle();
        ASSERT_EQ(select.result(), 1u);
        ASSERT_TRUE(wishes.tryReceive());
    }
    auto waiting = start(selectFirst(arm(cancelled), arm(wishes)));
    idle();
    cancelled.complete();
    idle();
    EXPECT_EQ(waiting.result(), 0u);
}

}  // namespace
}  // namespace twn::core::async::testing
