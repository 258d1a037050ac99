// Ending a loop while tasks still wait on every kind of primitive must destroy those tasks and
// leak nothing (LeakSanitizer checks the build this runs in).

#include <gtest/gtest.h>

#include <optional>

#include <asio/io_context.hpp>

#include "core/async/AsyncMutex.hpp"
#include "core/async/EventBuffer.hpp"
#include "core/async/ManualClock.hpp"
#include "core/async/Observable.hpp"
#include "core/async/Rendezvous.hpp"
#include "core/async/SelectFirst.hpp"
#include "core/async/Signal.hpp"
#include "core/async/TaskScope.hpp"
#include "core/async/UnboundedQueue.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/async/WaitService.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;

// Held through a shared_ptr so the primitives outlive the io_context and can still be checked
// after it is destroyed.
struct Primitives {
    Signal signal;
    AsyncMutex mutex;
    Rendezvous<std::string> rendezvous;
    UnboundedQueue<std::string> queue;
    EventBuffer<int, std::string> events{4};
    Observable<int> observable{0};
};

asio::awaitable<void> waitOnEverything(std::shared_ptr<Primitives> p, ManualClock& clock) {
    const auto ex = co_await asio::this_coro::executor;
    // The observable stays 0, so this predicate never becomes true and waitUntil never returns.
    auto never = [](int v) { return v > 100; };
    auto box = std::make_shared<std::optional<std::string>>("kept");
    // The value to send is reached through a shared box captured by the lambda, so the lambda's
    // captures keep it alive while the send waits.
    auto send = [p, box]() -> asio::awaitable<void> { co_await p->rendezvous.send(*box); };
    TaskScope scope(ex, TaskScope::Kind::Supervisor);
    scope.launch(p->signal.wait());
    scope.launch(p->mutex.lock());
    scope.launch(send());
    scope.launch(p->queue.receive());
    scope.launch(p->events.receive());
    scope.launch(p->observable.waitUntil(never));
    scope.launch(clock.sleepFor(24h));
    scope.launch(selectFirst(arm(p->signal), arm(p->queue), deadlineArm(clock, clock.now() + 1h)));
    scope.launch(forever());
    // join waits for every child, none of which can finish, so the task is still waiting when the
    // context goes away.
    co_await scope.join();
}

TEST(Teardown, LoopEndingWithWaitingTasksLeaksNothing) {
    auto primitives = std::make_shared<Primitives>();
    {
        asio::io_context context;
        ManualClock clock(context);
        // The test takes the lock first, so the child's lock() must wait.
        ASSERT_TRUE(primitives->mutex.tryLock());
        auto task = spawn(context.get_executor(), waitOnEverything(primitives, clock));
        clock.advance(1s);
        EXPECT_FALSE(task.done());
        // More than five registered waits show the children are parked on the primitives, not
        // finished.
        EXPECT_GT(asio::use_service<detail::WaitService>(context).pending(), 5u);
    }
    // The test still holds the lock it took; unlocking it and finding it free shows the destroyed
    // lock() waiter never took it.
    primitives->mutex.unlock();
    EXPECT_FALSE(primitives->mutex.isLocked());
}

}  // namespace
}  // namespace twn::core::async::testing
