/*
 * Tests TaskScope under a manual clock: how a child's failure, the body's failure and an outer
 * cancel spread between body and children for the FailTogether and Supervisor kinds. Further tests
 * check that the body's result waits for its children and that a cancel waits for child cleanup.
 * They also cover the order of work at launch, launching into a scope already cancelled, and join
 * on a long-lived scope. Virtual time moves only through advance or advanceToNextWait, and each
 * party records what happened to it in log.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"
#include "support/LoopTest.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;

using Kind = TaskScope::Kind;

// A scope whose body launches two children and then sleeps; each party either fails, or
// finishes, at a given virtual time, and the caller may cancel the whole run.
struct Case {
    const char* name;
    Kind kind;
    std::optional<Duration> childFailsAt;  // child A throws at this time (else finishes at 20 s)
    std::optional<Duration> bodyFailsAt;   // body throws at this time (else returns at 10 s)
    std::optional<Duration> cancelAt;      // the caller cancels the run at this time
    const char* outcome;                   // "value", "child failure", "body failure", "cancelled"
    bool siblingCancelled;                 // child B (sleeps 1 h) was cancelled
    // An upper bound on the virtual time from start until the task is done, checked with
    // EXPECT_LE.
    Duration endsAt;
};

class TaskScopeTest : public test::LoopTest {
protected:
    std::vector<std::string> log;

    // Any exception out of the sleep, such as a cancellation, is logged as "<name> cancelled" and
    // then rethrown, so the log shows which children were cut short.
    asio::awaitable<void> child(std::string name, Duration runFor, bool fails) {
        std::exception_ptr failure;
        try {
            co_await clock.sleepFor(runFor);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log.push_back(name + " cancelled");
            std::rethrow_exception(failure);
        }
        // A failing child throws only after its whole sleep, so its failure lands exactly at
        // childFailsAt.
        if (fails) throw std::runtime_error(name + " failed");
        log.push_back(name + " finished");
    }

    asio::awaitable<void> beginThenSleep() {
        log.push_back("child began");
        co_await clock.sleepFor(1s);
        log.push_back("child ended");
    }

    // A runs for childFailsAt, or 20 s when it has none; B sleeps an hour, so it can end early
    // only by being cancelled. The body returns 7 at 10 s or throws logic_error at bodyFailsAt.
    asio::awaitable<int> body(TaskScope& scope, const Case& c) {
        auto a = child("A", c.childFailsAt.value_or(20s), c.childFailsAt.has_value());
        auto b = child("B", 1h, false);
        scope.launch(std::move(a));
        scope.launch(std::move(b));
        co_await clock.sleepFor(c.bodyFailsAt.value_or(10s));
        if (c.bodyFailsAt) throw std::logic_error("body failed");
        co_return 7;
    }
};

// logic_error marks the body's failure and runtime_error a child's; an exception of any other type
// escapes this function.
std::string outcomeOf(const std::exception_ptr& failure) {
    if (!failure) return "value";
    if (isCancellation(failure)) return "cancelled";
    try {
        std::rethrow_exception(failure);
    } catch (const std::logic_error&) {
        return "body failure";
    } catch (const std::runtime_error&) {
        return "child failure";
    }
}

TEST_F(TaskScopeTest, InterleavingsOfFailureCancelAndCompletion) {
    // Supervisor trace: A fails at 5 s and keeps its failure to itself, the body returns 7 at 10
    // s, and the run still waits for B's one-hour sleep, so it ends at 1 h with a value. In the
    // last case the body has returned at 10 s, but B still sleeps, so a cancel at 30 s still
    // reaches it.
    const Case cases[] = {
        {"fail-together: child failure cancels body and sibling",
         Kind::FailTogether,
         5s,
         {},
         {},
         "child failure",
         true,
         5s},
        {"supervisor: child failure stays with the child", Kind::Supervisor, 5s, {}, {}, "value", false, 1h},
        {"body failure cancels children in a supervisor", Kind::Supervisor, {}, 3s, {}, "body failure", true, 3s},
        {"body failure cancels children when fail-together", Kind::FailTogether, {}, 3s, {}, "body failure", true, 3s},
        {"outer cancel reaches every child", Kind::FailTogether, {}, {}, 4s, "cancelled", true, 4s},
        {"cancel after the body returned still cancels children",
         Kind::FailTogether,
         {},
         {},
         30s,
         "cancelled",
         true,
         30s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const TimeMark begin = clock.now();
        auto run = [this, &c](TaskScope& scope) { return body(scope, c); };
        auto task = start(TaskScope::run(c.kind, run));
        if (c.cancelAt) {
            // The cancel is issued 1 ns before cancelAt and the last nanosecond is then advanced,
            // so the clock stands at cancelAt when the cancel takes effect.
            advance(*c.cancelAt - Duration(1ns));
            task.cancel();
            advance(1ns);
        }
        std::optional<Duration> endedAt;
        // Time moves one wait at a time until the task is done, and endedAt takes the clock at the
        // step that finished it.
        while (!task.done() && clock.advanceToNextWait()) {
            if (task.done()) endedAt = clock.now() - begin;
        }
        // Covers a task that finished without any further clock step, such as one ended by the
        // cancel itself.
        if (!endedAt && task.done()) endedAt = clock.now() - begin;
        ASSERT_TRUE(task.done());
        EXPECT_EQ(outcomeOf(task.failure()), c.outcome);
        const bool bCancelled = std::find(log.begin(), log.end(), "B cancelled") != log.end();
        EXPECT_EQ(bCancelled, c.siblingCancelled);
        EXPECT_LE(*endedAt, c.endsAt);
        // No sleep may be left pending, so every child has ended, one way or another.
        EXPECT_EQ(clock.pendingWaits(), 0u);
    }
}

// A's 20 s sleep keeps the run open, so it is not done at 19 s and gives 7 only at 20 s.
TEST_F(TaskScopeTest, BodyResultWaitsForChildrenToFinish) {
    auto run = [this](TaskScope& scope) -> asio::awaitable<int> {
        auto a = child("A", 20s, false);
        scope.launch(std::move(a));
        co_return 7;
    };
    auto task = start(TaskScope::run(Kind::FailTogether, run));
    advance(19s);
    EXPECT_FALSE(task.done());
    advance(1s);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.result(), 7);
    EXPECT_EQ(log, std::vector<std::string>{"A finished"});
}

// The cancel lands at 1 s and the cleanup sleeps 5 s, so the task is still running at 5 s and ends
// cancelled at 6 s.
TEST_F(TaskScopeTest, CancelWaitsForChildCleanupToFinish) {
    auto slowToStop = [this]() -> asio::awaitable<void> {
        auto stopping = [this]() -> asio::awaitable<void> {
            co_await clock.sleepFor(5s);
            log.push_back("stopped");
        };
        auto work = forever();
        co_await withCleanup(std::move(work), stopping());
    };
    auto run = [&](TaskScope& scope) -> asio::awaitable<void> {
        scope.launch(slowToStop());
        co_await forever();
    };
    auto task = start(TaskScope::run(Kind::Supervisor, run));
    advance(1s);
    task.cancel();
    advance(4s);
    EXPECT_FALSE(task.done());
    advance(1s);
    EXPECT_TRUE(endedCancelled(task));
    EXPECT_EQ(log, std::vector<std::string>{"stopped"});
}

// launch runs the child at once until its first wait, so "child began" comes before "launch
// returned".
TEST_F(TaskScopeTest, ChildLaunchedFromTheLoopRunsUntilItsFirstWaitAtOnce) {
    auto run = [this](TaskScope& scope) -> asio::awaitable<void> {
        scope.launch(beginThenSleep());
        log.push_back("launch returned");
        co_return;
    };
    auto task = start(TaskScope::run(Kind::FailTogether, run));
    advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"child began", "launch returned", "child ended"}));
    EXPECT_TRUE(task.done());
}

// The scope is cancelled before the launch, so the child's first sleep throws and it logs "late
// cancelled".
TEST_F(TaskScopeTest, ChildLaunchedIntoACancelledScopeStartsCancelled) {
    TaskScope scope(context.get_executor());
    scope.cancel();
    auto late = scope.launch(child("late", 1s, false));
    idle();
    EXPECT_TRUE(endedCancelled(late));
    EXPECT_EQ(log, std::vector<std::string>{"late cancelled"});
}

// A fails at 2 s; FailTogether cancels B, join rethrows A's runtime_error, and no children remain.
TEST_F(TaskScopeTest, JoinOfALongLivedScopeRethrowsTheFirstFailure) {
    TaskScope scope(context.get_executor(), Kind::FailTogether);
    scope.launch(child("A", 2s, true));
    scope.launch(child("B", 1h, false));
    auto joiner = start(scope.join());
    advance(2s);
    ASSERT_TRUE(joiner.done());
    EXPECT_EQ(outcomeOf(joiner.failure()), "child failure");
    EXPECT_EQ(scope.activeChildren(), 0u);
}

}  // namespace
}  // namespace twn::core::async::testing
