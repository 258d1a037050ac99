#pragma once
// The tests' clock: time moves only when the test calls `advance`, and every wait that falls due
// completes in order at its exact time, so hours of protocol time run in milliseconds.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include <asio/io_context.hpp>

#include "core/async/Clock.hpp"

namespace twn::core::async {

class ManualClock final : public Clock {
public:
    /// `context` is the loop that the test drives; `advance` runs it, so no other thread may.
    explicit ManualClock(asio::io_context& context, TimeMark start = TimeMark{});

    [[nodiscard]] TimeMark now() const override;

    /// Moves time forward by `d`, one due deadline at a time (earliest first, ties in order of
    /// arrival), running the loop until idle after each; ends at now + d with the loop idle.
    void advance(Duration d);
    /// Moves time to the next pending deadline, if any, and runs what falls due; false when none.
    bool advanceToNextWait();
    /// Runs every ready handler of the loop until none is left, without moving time.
    void runUntilIdle();
    /// Sleeps that have not yet come due nor been cancelled.
    [[nodiscard]] std::size_t pendingWaits() const;

private:
    void startWait(TimeMark deadline, detail::WaiterPtr<> node, const asio::any_io_executor& executor) override;

    using Key = std::pair<TimeMark, std::uint64_t>;
    // Shared with the abandon hooks of pending waits, which may run after the clock is gone
    // (a loop torn down after its clock).
    struct Queue {
        std::mutex mutex;
        TimeMark now;
        std::uint64_t arrivals = 0;
        std::map<Key, detail::WaiterPtr<>> waits;
    };
    bool fireDue(TimeMark limit);

    asio::io_context& context_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace twn::core::async
