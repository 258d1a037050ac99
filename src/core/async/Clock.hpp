#pragma once
// The injected monotonic time source: time marks that compare and subtract, and cancellable
// sleeps. `SteadyClock` runs the program; `ManualClock` lets tests move time by hand.

#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/async/WaitNode.hpp"

namespace twn::core::async {

using Duration = std::chrono::nanoseconds;

/// A point on one clock's monotonic time line (nanoseconds from the clock's own origin).
/// Marks of different clocks must not be mixed.
struct TimeMark {
    Duration sinceOrigin{0};

    friend auto operator<=>(const TimeMark&, const TimeMark&) = default;
    friend TimeMark operator+(TimeMark mark, Duration d) { return TimeMark{mark.sinceOrigin + d}; }
    friend TimeMark operator-(TimeMark mark, Duration d) { return TimeMark{mark.sinceOrigin - d}; }
    friend Duration operator-(TimeMark a, TimeMark b) { return a.sinceOrigin - b.sinceOrigin; }
};

class Arm;
class Clock;
Arm deadlineArm(Clock& clock, TimeMark deadline);

class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    [[nodiscard]] virtual TimeMark now() const = 0;

    /// Time since `mark` (negative for a mark in the future).
    [[nodiscard]] Duration elapsedSince(TimeMark mark) const { return now() - mark; }
    /// Time left until `deadline`, never below zero.
    [[nodiscard]] Duration remaining(TimeMark deadline) const {
        const Duration left = deadline - now();
        return left < Duration::zero() ? Duration::zero() : left;
    }

    /// Waits until `deadline` has come (at once when it has passed). Cancellable.
    [[nodiscard]] asio::awaitable<void> sleepUntil(TimeMark deadline);
    /// Waits for `d` from now (at once when `d` is zero or negative). Cancellable.
    [[nodiscard]] asio::awaitable<void> sleepFor(Duration d);

private:
    friend Arm deadlineArm(Clock& clock, TimeMark deadline);

    /// Files `node` to be completed once `deadline` has come; the node's abandon hook forgets it.
    /// `executor` is the waiter's, for clocks that need one to run a timer.
    virtual void startWait(TimeMark deadline, detail::WaiterPtr<> node, const asio::any_io_executor& executor) = 0;
};

}  // namespace twn::core::async
