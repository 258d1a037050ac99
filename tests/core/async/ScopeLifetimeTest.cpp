// A scope ends through close() whatever its children wait on; destroying one with children still
// running is a forgotten join, cancelled first or not, except when its loop is torn down.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/AsyncMutex.hpp"
#include "core/async/BoundedQueue.hpp"
#include "core/async/Rendezvous.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"
#include "support/TestLoop.hpp"

namespace twn::core::async {
namespace {

using namespace std::chrono_literals;
using test::endedCancelled;
using test::TestLoop;

// Owns a scope and the primitives its children wait on, the way a real owner would.
struct Owner {
    explicit Owner(TestLoop& loop) : clock(loop.clock), scope(loop.executor(), TaskScope::Kind::Supervisor) {}
    ManualClock& clock;
    Signal signal;
    AsyncMutex mutex;
    Rendezvous<std::string> rendezvous;
    BoundedQueue<std::string> queue{2, [](std::string&&) {}};
    std::optional<std::string> box{"kept"};
    TaskScope scope;  // last: closed and destroyed before the primitives its children use
};

asio::awaitable<void> nestedScope(ManualClock& clock) {
    TaskScope inner(co_await asio::this_coro::executor);
    inner.launch(clock.sleepFor(1h));
    co_await withCleanup(clock.sleepFor(1h), inner.close());
}

struct Case {
    const char* name;
    std::function<TaskHandle<void>(Owner&)> launch;
};

asio::awaitable<void> discard(asio::awaitable<std::optional<std::string>> pop) {
    (void)co_await std::move(pop);
}
asio::awaitable<void> discardText(asio::awaitable<std::string> receive) {
    (void)co_await std::move(receive);
}

asio::awaitable<void> selectOn(Owner& owner) {
    (void)co_await selectFirst(arm(owner.signal), arm(owner.queue));
}

const Case CASES[] = {
    {"sleeping", [](Owner& o) { return o.scope.launch(o.clock.sleepFor(1h)); }},
    {"waiting for a signal", [](Owner& o) { return o.scope.launch(o.signal.wait()); }},
    {"in line for a lock", [](Owner& o) { return o.scope.launch(o.mutex.lock()); }},
    {"sending", [](Owner& o) { return o.scope.launch(o.rendezvous.send(o.box)); }},
    {"receiving", [](Owner& o) { return o.scope.launch(discardText(o.rendezvous.receive())); }},
    {"popping", [](Owner& o) { return o.scope.launch(discard(o.queue.pop())); }},
    {"selecting", [](Owner& o) { return o.scope.launch(selectOn(o)); }},
    {"in a nested scope", [](Owner& o) { return o.scope.launch(nestedScope(o.clock)); }},
    {"waiting for ever", [](Owner& o) { return o.scope.launch(forever()); }},
};

TEST(ScopeLifetimeTest, CloseEndsEveryChildWhateverItWaitsOn) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        TestLoop loop;
        auto owner = std::make_unique<Owner>(loop);
        ASSERT_TRUE(owner->mutex.tryLock());
        auto child = c.launch(*owner);
        // Another task waits for the scope to end meanwhile.
        auto joiner = loop.start(owner->scope.join());
        loop.idle();
        ASSERT_FALSE(child.done());
        loop.run(owner->scope.close());
        EXPECT_TRUE(endedCancelled(child));
        EXPECT_EQ(owner->scope.activeChildren(), 0u);
        loop.idle();
        EXPECT_TRUE(joiner.done());
        EXPECT_EQ(owner->box, "kept");  // a cancelled send keeps its value
        owner->mutex.unlock();
        owner.reset();
        loop.idle();
    }
}

TEST(ScopeLifetimeTest, LoopTornDownUnderAScopeIsNoForgottenJoin) {
    static std::size_t reported = 0;
    const auto previous = detail::setForgottenJoinHandler([](std::size_t running) { reported += running; });
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        auto loop = std::make_unique<TestLoop>();
        auto owner = std::make_unique<Owner>(*loop);
        ASSERT_TRUE(owner->mutex.tryLock());
        auto child = c.launch(*owner);
        loop->idle();
        loop.reset();  // the children are destroyed with the loop, never ended
        owner->mutex.unlock();
        owner.reset();
    }
    EXPECT_EQ(reported, 0u);
    detail::setForgottenJoinHandler(previous);
}

TEST(ScopeLifetimeTest, ScopeDestroyedWithRunningChildrenIsReportedInDebugBuilds) {
    static std::size_t reported = 0;
    const auto previous = detail::setForgottenJoinHandler([](std::size_t running) { reported += running; });
    // A cancel only asks the children to end: dropping the scope before they have is the same fault.
    for (const bool cancelledFirst : {false, true}) {
        SCOPED_TRACE(cancelledFirst ? "cancelled, never joined" : "never cancelled");
        reported = 0;
        TestLoop loop;
        TaskHandle<void> first;
        TaskHandle<void> second;
        {
            TaskScope scope(loop.executor());
            first = scope.launch(loop.clock.sleepFor(1h));
            second = scope.launch(forever());
            loop.idle();
            if (cancelledFirst) scope.cancel();
        }
        loop.idle();
        EXPECT_TRUE(endedCancelled(first));  // cancelled all the same
        EXPECT_TRUE(endedCancelled(second));
#ifndef NDEBUG
        EXPECT_EQ(reported, 2u);
#else
        EXPECT_EQ(reported, 0u);
#endif
    }
    detail::setForgottenJoinHandler(previous);
}

}  // namespace
}  // namespace twn::core::async
