/*
 * Gives each retry decision a readable text form. A Wait prints its delay through durationText,
 * and the variant form dispatches to whichever alternative it holds.
 */
#include "core/protocol/RetryDecision.hpp"

#include <array>
#include <cstdint>

namespace twn::core::protocol {

namespace {

std::string durationText(std::chrono::nanoseconds duration) {
    struct Unit {
        std::int64_t nanoseconds;
        std::string_view suffix;
    };
    // Units run from largest to smallest, and the first one that divides the count exactly is
    // used; the final 1 ns unit divides every count.
    constexpr std::array<Unit, 6> units{{
        {std::chrono::nanoseconds(std::chrono::hours(1)).count(), "h"},
        {std::chrono::nanoseconds(std::chrono::minutes(1)).count(), "min"},
        {std::chrono::nanoseconds(std::chrono::seconds(1)).count(), "s"},
        {std::chrono::nanoseconds(std::chrono::milliseconds(1)).count(), "ms"},
        {std::chrono::nanoseconds(std::chrono::microseconds(1)).count(), "us"},
        {1, "ns"},
    }};
    const std::int64_t count = duration.count();
    // Zero is divisible by every unit and would print as "0h", so it is spelled out as "0s" here.
    if (count == 0) return "0s";
    for (const auto& unit : units) {
        // For example, 1500000000 ns is not a whole hour, minute or second, but it is 1500 whole
        // milliseconds, so it prints "1500ms". Negative counts divide the same way and keep their
        // sign.
        if (count % unit.nanoseconds == 0) return std::to_string(count / unit.nanoseconds) + std::string(unit.suffix);
    }
    return std::to_string(count) + "ns";
}

}  // namespace

std::string_view toString(GiveUpReason reason) {
    switch (reason) {
        case GiveUpReason::NoProgress:
            return "NoProgress";
        case GiveUpReason::Unreachable:
            return "Unreachable";
        case GiveUpReason::Expired:
            return "Expired";
        case GiveUpReason::TooManyAttempts:
            return "TooManyAttempts";
    }
    return "GiveUpReason(?)";
}

std::string toString(const Wait& wait) {
    return "Wait(delay=" + durationText(wait.delay) + ")";
}

std::string toString(const GiveUp& giveUp) {
    return "GiveUp(reason=" + std::string(toString(giveUp.reason)) + ")";
}

std::string toString(const RetryDecision& decision) {
    return std::visit([](const auto& value) { return toString(value); }, decision);
}

}  // namespace twn::core::protocol
