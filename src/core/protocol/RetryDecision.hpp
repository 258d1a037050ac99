#pragma once
// What the retry schedule answers after a lost attempt: wait and try again, or give up and why.

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace twn::core::protocol {

enum class GiveUpReason {
    NoProgress,       // 8 attempts in a row reached the device without making progress
    Unreachable,      // 30 attempts in a row did not complete the handshake
    Expired,          // the time since the last good attempt reached the expiry
    TooManyAttempts,  // 100 attempts have been lost in all
};

[[nodiscard]] std::string_view toString(GiveUpReason reason);

/// Wait this long, then make the next attempt.
struct Wait {
    std::chrono::nanoseconds delay;
    friend bool operator==(const Wait&, const Wait&) = default;
};

/// Make no further attempt.
struct GiveUp {
    GiveUpReason reason;
    friend bool operator==(const GiveUp&, const GiveUp&) = default;
};

using RetryDecision = std::variant<Wait, GiveUp>;

/// "Wait(delay=1500ms)": the delay in the largest unit that states it exactly.
[[nodiscard]] std::string toString(const Wait& wait);
/// "GiveUp(reason=NoProgress)".
[[nodiscard]] std::string toString(const GiveUp& giveUp);
[[nodiscard]] std::string toString(const RetryDecision& decision);

}  // namespace twn::core::protocol
