/*
 * Checks RetrySchedule and its Timing values. RetrySchedule answers each lost attempt reported
 * through afterLost with either a Wait of some delay or a GiveUp with a reason. A table of named
 * call sequences is fed to a fresh schedule built from Timing::Standard, and every answer is
 * compared. Other tests read the noProgress, unreached and total counters, push extreme timings to
 * their limits, check the Standard values and fasterBy copies, and check the text forms of
 * decisions. Within a sequence the order of calls matters, because the schedule keeps streak
 * counters and a total from one call to the next.
 */
#include "core/protocol/RetrySchedule.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace twn::core::protocol {

// These two overloads sit in the namespace of Wait and GiveUp rather than the anonymous one, so
// googletest finds them by argument-dependent lookup and prints failed comparisons through
// toString instead of as raw bytes.
void PrintTo(const Wait& wait, std::ostream* out) {
    *out << toString(wait);
}
void PrintTo(const GiveUp& giveUp, std::ostream* out) {
    *out << toString(giveUp);
}

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// One lost attempt reported to the schedule, `times` times in a row, each answered with `expected`.
struct Call {
    // The number of identical calls in a row that this entry stands for; the test loop repeats the
    // call and expects the same answer each time.
    int times;
    // Passed as afterLost's first argument; the scenario names treat true as the device having
    // been reached and false as unreached.
    bool handshake;
    bool grew;
    // Compared with the expiry: with Standard timing, 59min 59s still waits and 60min gives up.
    nanoseconds sinceLastGood;
    // Added after the cap to growth and no-progress waits; unreached waits ignore it, as the 300ms
    // case shows.
    nanoseconds jitter;
    RetryDecision expected;
};

// Reached with growth and no elapsed time; with Standard timing the answer is the 500ms base plus
// jitter, so 200ms of jitter gives 700ms.
Call reachedGrew(nanoseconds jitter, RetryDecision expected, int times = 1) {
    return {times, true, true, 0s, jitter, expected};
}
// Reached without growth and with no jitter, so the expected waits are the bare series 1s, 2s, 4s,
// 8s, then 15s from the cap.
Call reachedNoProgress(RetryDecision expected, nanoseconds sinceLastGood = 0s, int times = 1) {
    return {times, true, false, sinceLastGood, 0s, expected};
}
// Not reached and with no jitter; Standard timing answers a fixed 10s until a limit is hit.
Call unreached(RetryDecision expected, nanoseconds sinceLastGood = 0s, int times = 1) {
    return {times, false, false, sinceLastGood, 0s, expected};
}

// Even indexes are growth with 100ms jitter (500ms + 100ms = 600ms) and odd ones are unreached
// (10s). Each growth call clears both streaks, so neither streak limit is reached and only the
// attempt total grows.
std::vector<Call> alternatingGrowthAndUnreached(int calls, nanoseconds sinceLastGood) {
    std::vector<Call> sequence;
    for (int i = 0; i < calls; ++i) {
        if (i % 2 == 0) {
            sequence.push_back({1, true, true, sinceLastGood, 100ms, Wait{600ms}});
        } else {
            sequence.push_back({1, false, false, sinceLastGood, 100ms, Wait{10s}});
        }
    }
    return sequence;
}

// Taking the left side by value lets the result be built in it and returned; this is used to
// append a closing call to a generated sequence.
std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Scenario {
    std::string_view name;
    std::vector<Call> calls;
};

std::vector<Scenario> scenarios() {
    // One second under the 60min Standard expiry, so calls given this value must still wait.
    const nanoseconds almostExpired = 59min + 59s;
    const nanoseconds expired = 60min;
    // Together the scenarios pin these rules. The no-progress and unreached limits are checked
    // before the expiry, and the expiry before the 100-attempt limit. Growth clears the
    // no-progress streak, any reached call clears the unreached streak, and unreached calls leave
    // the no-progress streak running.
    return {
        {"growth waits base back-off plus jitter", {reachedGrew(200ms, Wait{700ms})}},
        {"first attempt without progress waits twice the base", {reachedNoProgress(Wait{1s})}},
        {"unreached waits fixed time and ignores jitter", {{1, false, false, 0s, 300ms, Wait{10s}}}},
        {"no-progress back-off doubles up to the cap, eighth gives up",
         {reachedNoProgress(Wait{1s}), reachedNoProgress(Wait{2s}), reachedNoProgress(Wait{4s}),
          reachedNoProgress(Wait{8s}), reachedNoProgress(Wait{15s}), reachedNoProgress(Wait{15s}),
          reachedNoProgress(Wait{15s}), reachedNoProgress(GiveUp{GiveUpReason::NoProgress})}},
        {"jitter is added after the cap",
         {reachedNoProgress(Wait{1s}),
          reachedNoProgress(Wait{2s}),
          reachedNoProgress(Wait{4s}),
          {1, true, false, 0s, 499ms, Wait{8s + 499ms}},
          {1, true, false, 0s, 499ms, Wait{15s + 499ms}}}},
        {"growth restarts the no-progress streak",
         {reachedNoProgress(Wait{1s}), reachedNoProgress(Wait{2s}), reachedNoProgress(Wait{4s}),
          reachedGrew(0s, Wait{500ms}), reachedNoProgress(Wait{1s}), reachedNoProgress(Wait{2s}),
          reachedNoProgress(Wait{4s}), reachedNoProgress(Wait{8s}), reachedNoProgress(Wait{15s}, 0s, 3),
          reachedNoProgress(GiveUp{GiveUpReason::NoProgress})}},
        {"twenty-nine unreached wait, thirtieth gives up",
         {unreached(Wait{10s}, 0s, 29), unreached(GiveUp{GiveUpReason::Unreachable})}},
        {"reaching the device resets unreached but not no-progress",
         {reachedNoProgress(Wait{1s}), unreached(Wait{10s}, 0s, 29), reachedNoProgress(Wait{2s}),
          unreached(Wait{10s}, 0s, 29), unreached(GiveUp{GiveUpReason::Unreachable}), reachedNoProgress(Wait{4s})}},
        {"unreached attempts leave the no-progress streak running to its limit",
         {reachedNoProgress(Wait{1s}, 0s, 1), unreached(Wait{10s}), reachedNoProgress(Wait{2s}), unreached(Wait{10s}),
          reachedNoProgress(Wait{4s}), reachedNoProgress(Wait{8s}), reachedNoProgress(Wait{15s}, 0s, 3),
          unreached(Wait{10s}), reachedNoProgress(GiveUp{GiveUpReason::NoProgress})}},
        {"just before the expiry still waits",
         {reachedNoProgress(Wait{1s}, almostExpired), unreached(Wait{10s}, almostExpired)}},
        {"expiry gives up after growth", {{1, true, true, expired, 0s, GiveUp{GiveUpReason::Expired}}}},
        {"expiry gives up after no progress", {reachedNoProgress(GiveUp{GiveUpReason::Expired}, expired)}},
        {"expiry gives up after unreached", {unreached(GiveUp{GiveUpReason::Expired}, 2h)}},
        {"no-progress limit is checked before the expiry",
         {reachedNoProgress(Wait{1s}), reachedNoProgress(Wait{2s}), reachedNoProgress(Wait{4s}),
          reachedNoProgress(Wait{8s}), reachedNoProgress(Wait{15s}, 0s, 3),
          reachedNoProgress(GiveUp{GiveUpReason::NoProgress}, expired)}},
        {"unreached limit is checked before the expiry",
         {unreached(Wait{10s}, 0s, 29), unreached(GiveUp{GiveUpReason::Unreachable}, expired)}},
        {"alternating attempts reach no streak limit, the hundredth gives up",
         alternatingGrowthAndUnreached(99, 0s) +
             std::vector<Call>{{1, true, true, 0s, 0s, GiveUp{GiveUpReason::TooManyAttempts}}}},
        {"expiry is checked before the attempt limit",
         alternatingGrowthAndUnreached(99, almostExpired) +
             std::vector<Call>{unreached(GiveUp{GiveUpReason::Expired}, expired)}},
        {"calls after giving up are counted and answered alike",
         {reachedNoProgress(Wait{1s}), reachedNoProgress(Wait{2s}), reachedNoProgress(Wait{4s}),
          reachedNoProgress(Wait{8s}), reachedNoProgress(Wait{15s}, 0s, 3),
          reachedNoProgress(GiveUp{GiveUpReason::NoProgress}, 0s, 2), reachedGrew(0s, Wait{500ms}),
          reachedNoProgress(Wait{1s})}},
        {"attempts after the hundredth keep giving up",
         alternatingGrowthAndUnreached(99, 0s) +
             std::vector<Call>{reachedGrew(0s, GiveUp{GiveUpReason::TooManyAttempts}, 3)}},
    };
}

TEST(RetrySchedule, AnswersEachCallSequenceAsExpected) {
    for (const auto& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        // Each scenario needs a fresh schedule, because the counters carry over between calls.
        RetrySchedule schedule(RetrySchedule::Timing::Standard);
        int callNumber = 0;
        for (const auto& call : scenario.calls) {
            for (int i = 0; i < call.times; ++i) {
                ++callNumber;
                // With the nested trace, a failure names both the scenario and the 1-based call
                // number, counted across repeated entries.
                SCOPED_TRACE("call " + std::to_string(callNumber));
                EXPECT_EQ(schedule.afterLost(call.handshake, call.grew, call.sinceLastGood, call.jitter),
                          call.expected);
            }
        }
        // Calls answered with GiveUp still count, so the total equals every call made.
        EXPECT_EQ(schedule.total(), callNumber);
    }
}

TEST(RetrySchedule, CountersFollowTheStreaks) {
    RetrySchedule schedule(RetrySchedule::Timing::Standard);
    EXPECT_EQ(schedule.noProgress(), 0);
    EXPECT_EQ(schedule.unreached(), 0);
    EXPECT_EQ(schedule.total(), 0);
    (void)schedule.afterLost(true, false, 0s, 0s);
    (void)schedule.afterLost(false, false, 0s, 0s);
    (void)schedule.afterLost(false, false, 0s, 0s);
    // One reached call without growth, then two unreached calls; the unreached calls leave the
    // no-progress streak at 1.
    EXPECT_EQ(schedule.noProgress(), 1);
    EXPECT_EQ(schedule.unreached(), 2);
    (void)schedule.afterLost(true, true, 0s, 0s);
    // A reached call with growth clears both streaks, while the total keeps all four calls.
    EXPECT_EQ(schedule.noProgress(), 0);
    EXPECT_EQ(schedule.unreached(), 0);
    EXPECT_EQ(schedule.total(), 4);
}

TEST(RetrySchedule, ExtremeTimingsSaturateInsteadOfWrapping) {
    // The base is a quarter of the largest duration and the cap is the largest, so the doubling
    // overflows within three calls.
    const RetrySchedule::Timing huge{
        nanoseconds::max() / 4, nanoseconds::max(), nanoseconds::max(), nanoseconds::max(), 1s, 1s, 1s};
    RetrySchedule schedule(huge);
    EXPECT_EQ(schedule.afterLost(true, false, 0s, 0s), RetryDecision(Wait{(nanoseconds::max() / 4) * 2}));
    // max is 2^63-1, so max/4 is 2^61-1, and four times that is 2^63-4, three below max.
    EXPECT_EQ(schedule.afterLost(true, false, 0s, 0s), RetryDecision(Wait{nanoseconds::max() - 3ns}));
    // Eight times the base is beyond the range, so the result is clamped at max instead of
    // wrapping to a negative delay.
    EXPECT_EQ(schedule.afterLost(true, false, 0s, 0s), RetryDecision(Wait{nanoseconds::max()}));
    // Adding an hour of jitter to a delay already at max saturates too.
    EXPECT_EQ(schedule.afterLost(true, false, 0s, 1h), RetryDecision(Wait{nanoseconds::max()}));
}

// Lists the seven durations in a fixed order so that whole Timings can be compared as arrays.
std::array<nanoseconds, 7> fieldsOf(const RetrySchedule::Timing& timing) {
    return {timing.baseBackoff,  timing.maxBackoff, timing.unreachedWait, timing.expiry,
            timing.earliestWake, timing.pausedWait, timing.pauseLimit};
}

TEST(RetryScheduleTiming, StandardValues) {
    EXPECT_EQ(fieldsOf(RetrySchedule::Timing::Standard),
              (std::array<nanoseconds, 7>{500ms, 15s, 10s, 60min, 1s, 30s, 24h}));
}

TEST(RetryScheduleTiming, FasterByDividesEveryDurationAndLeavesTheOriginal) {
    const auto& standard = RetrySchedule::Timing::Standard;
    // Each field is divided by 10; for example 24h is 86400s, which gives 8640s.
    EXPECT_EQ(fieldsOf(standard.fasterBy(10)), (std::array<nanoseconds, 7>{50ms, 1500ms, 1s, 6min, 100ms, 3s, 8640s}));
    EXPECT_EQ(fieldsOf(standard.fasterBy(1)), fieldsOf(standard));
    // Standard is unchanged after the fasterBy calls, because they return new values.
    EXPECT_EQ(fieldsOf(standard), (std::array<nanoseconds, 7>{500ms, 15s, 10s, 60min, 1s, 30s, 24h}));

    const RetrySchedule::Timing tiny{10ns, 2ns, 3ns, 1ns, 0ns, 7ns, 9ns};
    // Division truncates: 10ns/3 gives 3ns, 2ns/3 gives 0ns and 7ns/3 gives 2ns, and a maxBackoff
    // below the baseBackoff is passed through as it is.
    EXPECT_EQ(fieldsOf(tiny.fasterBy(3)), (std::array<nanoseconds, 7>{3ns, 0ns, 1ns, 0ns, 0ns, 2ns, 3ns}));
}

TEST(RetryScheduleTiming, FasterByRejectsFactorsBelowOne) {
    // Zero, a negative value and the int32 minimum all throw the same message.
    for (std::int32_t factor : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(factor);
        try {
            (void)RetrySchedule::Timing::Standard.fasterBy(factor);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "a schedule cannot be made slower");
        }
    }
}

TEST(RetryDecision, TextForms) {
    // A delay that is not a whole number of seconds prints in milliseconds, whole ones print in
    // seconds, and zero prints as 0s.
    EXPECT_EQ(toString(RetryDecision(Wait{1500ms})), "Wait(delay=1500ms)");
    EXPECT_EQ(toString(RetryDecision(Wait{10s})), "Wait(delay=10s)");
    EXPECT_EQ(toString(RetryDecision(Wait{0ns})), "Wait(delay=0s)");
    EXPECT_EQ(toString(RetryDecision(GiveUp{GiveUpReason::TooManyAttempts})), "GiveUp(reason=TooManyAttempts)");
}

}  // namespace
}  // namespace twn::core::protocol
