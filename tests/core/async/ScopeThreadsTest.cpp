#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "core/async/TaskScope.hpp"
#include "core/async/Uncancellable.hpp"

namespace twn::core::async::testing {
namespace {

using namespace std::chrono_literals;

// Children launched from a thread other than the loop's while the loop cancels the scope: a
// cancel that reaches a child before its task is set up must not be lost, or the join below
// would wait for ever on a child that never learns of it.
TEST(ScopeThreads, CancelRacingALaunchFromAnotherThreadReachesEveryChild) {
    asio::io_context core;
    auto guard = asio::make_work_guard(core);
    std::thread loop([&core] { core.run(); });
    constexpr int ROUNDS = 100;
    constexpr int CHILDREN = 20;
    bool allEnded = true;
    for (int round = 0; round < ROUNDS && allEnded; ++round) {
        TaskScope scope(core.get_executor());
        std::thread launcher([&scope] {
            for (int i = 0; i < CHILDREN; ++i) (void)scope.launch(forever());
        });
        asio::post(core, [&scope] { scope.cancel(); });
        launcher.join();
        auto joinAll = [&scope]() { return scope.cancelAndJoin(); };
        auto joined = asio::co_spawn(core, joinAll, asio::use_future);
        // Only a lost cancel makes this wait; a working scope ends in microseconds.
        allEnded = joined.wait_for(10s) == std::future_status::ready;
        if (allEnded) joined.get();
    }
    EXPECT_TRUE(allEnded) << "a child missed the scope's cancel";
    guard.reset();
    core.stop();
    loop.join();
}

}  // namespace
}  // namespace twn::core::async::testing
