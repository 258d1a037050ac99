#pragma once
// A loop driven by hand under virtual time: tasks started here run only while the test advances
// the clock or runs the loop until idle.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "core/async/Cancellation.hpp"
#include "core/async/ManualClock.hpp"
#include "core/async/TaskHandle.hpp"

namespace twn::core::async::testing {

using namespace std::chrono_literals;

class LoopFixture : public ::testing::Test {
protected:
    template <class T>
    TaskHandle<T> start(asio::awaitable<T> work) {
        return spawn(context.get_executor(), std::move(work));
    }
    void idle() { clock.runUntilIdle(); }
    void advance(Duration d) { clock.advance(d); }

    asio::io_context context;
    ManualClock clock{context};
};

/// True when the task ended with a cancellation.
template <class T>
bool endedCancelled(const TaskHandle<T>& task) {
    return task.done() && isCancellation(task.failure());
}

}  // namespace twn::core::async::testing
