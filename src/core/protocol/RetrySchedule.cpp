/*
 * Counts lost attempts in three counters and turns them into a decision. An attempt that completed
 * the handshake clears the unreached streak and backs off by doubling; one that did not waits the
 * fixed unreached wait. The counters persist between calls, so each answer builds on the earlier
 * ones.
 */
#include "core/protocol/RetrySchedule.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace twn::core::protocol {

namespace {

using std::chrono::nanoseconds;

// Timings are not checked and the jitter is the caller's, so the arithmetic saturates rather
// than wrap for extreme values.
nanoseconds saturatingAdd(nanoseconds a, nanoseconds b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
        // Overflow needs both operands to have the same sign, so the sign of b tells which end to
        // clamp to.
        return b.count() > 0 ? nanoseconds::max() : nanoseconds::min();
    }
    return nanoseconds(sum);
}

nanoseconds saturatingDouble(nanoseconds value) {
    return saturatingAdd(value, value);
}

void countUp(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

}  // namespace

RetrySchedule::Timing RetrySchedule::Timing::fasterBy(std::int32_t factor) const {
    if (factor < 1) throw std::invalid_argument("a schedule cannot be made slower");
    return Timing{baseBackoff / factor,  maxBackoff / factor, unreachedWait / factor, expiry / factor,
                  earliestWake / factor, pausedWait / factor, pauseLimit / factor};
}

nanoseconds RetrySchedule::backoff(std::int32_t exponent) const {
    nanoseconds value = timing_.baseBackoff;
    // Doubling stops once the cap is reached. With the standard 500 ms base, exponents 0..5 give
    // 500 ms, 1 s, 2 s, 4 s, 8 s, then 15 s at the cap.
    for (std::int32_t i = 0; i < exponent && value < timing_.maxBackoff; ++i) value = saturatingDouble(value);
    return std::min(value, timing_.maxBackoff);
}

RetryDecision RetrySchedule::afterLost(bool attemptCompletedHandshake, bool grew, nanoseconds sinceLastGood,
                                       nanoseconds jitter) {
    countUp(total_);
    nanoseconds delay{};
    if (attemptCompletedHandshake) {
        std::int32_t exponent = 0;
        unreached_ = 0;
        if (grew) {
            noProgress_ = 0;
        } else {
            countUp(noProgress_);
            if (noProgress_ >= NO_PROGRESS_LIMIT) return GiveUp{GiveUpReason::NoProgress};
            // The streak count, already at least 1, is the exponent, so a first stall doubles the
            // base while an attempt that grew uses the base itself.
            exponent = noProgress_;
        }
        delay = saturatingAdd(backoff(exponent), jitter);
    } else {
        countUp(unreached_);
        if (unreached_ >= UNREACHED_LIMIT) return GiveUp{GiveUpReason::Unreachable};
        delay = timing_.unreachedWait;
    }
    // Expiry is checked after the counters advance and after the streak limits, so a give-up still
    // leaves the counts raised.
    if (sinceLastGood >= timing_.expiry) return GiveUp{GiveUpReason::Expired};
    if (total_ >= TOTAL_LIMIT) return GiveUp{GiveUpReason::TooManyAttempts};
    return Wait{delay};
}

}  // namespace twn::core::protocol
