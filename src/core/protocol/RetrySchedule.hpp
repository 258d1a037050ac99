#pragma once
// Decides, after each lost attempt of an outgoing transfer, whether to wait and try again or to
// give up. It neither waits nor reads a clock: the caller measures time and draws the jitter.
// Used from one task only.

#include "core/protocol/RetryDecision.hpp"

#include <chrono>
#include <cstdint>

namespace twn::core::protocol {

class RetrySchedule {
public:
    /// The durations of a transfer's retries. The last three are not used by the schedule but
    /// travel with it to the transfer sender (and the pause limit to the stores of held sends).
    struct Timing {
        std::chrono::nanoseconds baseBackoff;    // first back-off after an attempt with progress
        std::chrono::nanoseconds maxBackoff;     // cap of the doubling back-off
        std::chrono::nanoseconds unreachedWait;  // wait after an attempt that did not reach the device
        std::chrono::nanoseconds expiry;         // give up once this long has passed since the last good attempt
        std::chrono::nanoseconds earliestWake;   // a wait cut short by news still lasts this long
        std::chrono::nanoseconds pausedWait;     // step of the wait while a transfer is paused
        std::chrono::nanoseconds pauseLimit;     // a hold this old ends the transfer

        /// The timing the application gives the transfer senders it starts.
        static const Timing Standard;

        /// Every duration divided by `factor`, truncated toward zero at nanosecond precision; a
        /// factor below 1 throws std::invalid_argument("a schedule cannot be made slower").
        [[nodiscard]] Timing fasterBy(std::int32_t factor) const;
    };

    static constexpr std::int32_t NO_PROGRESS_LIMIT = 8;
    static constexpr std::int32_t UNREACHED_LIMIT = 30;
    static constexpr std::int32_t TOTAL_LIMIT = 100;

    explicit RetrySchedule(const Timing& timing) : timing_(timing) {}

    [[nodiscard]] const Timing& timing() const { return timing_; }
    /// Lost attempts in a row that completed the handshake without progress.
    [[nodiscard]] std::int32_t noProgress() const { return noProgress_; }
    /// Lost attempts in a row that did not complete the handshake.
    [[nodiscard]] std::int32_t unreached() const { return unreached_; }
    /// All lost attempts.
    [[nodiscard]] std::int32_t total() const { return total_; }

    /// Counts one lost attempt (also when the answer is to give up) and answers what to do next.
    /// The streak limits are checked before the expiry, the expiry before the attempt limit.
    /// `jitter` is added to the back-off of an attempt that reached the device, not to the wait
    /// after one that did not.
    [[nodiscard]] RetryDecision afterLost(bool attemptCompletedHandshake, bool grew,
                                          std::chrono::nanoseconds sinceLastGood, std::chrono::nanoseconds jitter);

private:
    [[nodiscard]] std::chrono::nanoseconds backoff(std::int32_t exponent) const;

    Timing timing_;
    std::int32_t noProgress_ = 0;
    std::int32_t unreached_ = 0;
    std::int32_t total_ = 0;
};

inline constexpr RetrySchedule::Timing RetrySchedule::Timing::Standard{
    std::chrono::milliseconds(500), std::chrono::seconds(15), std::chrono::seconds(10), std::chrono::minutes(60),
    std::chrono::seconds(1),        std::chrono::seconds(30), std::chrono::hours(24),
};

}  // namespace twn::core::protocol
