#pragma once
// The wall clock of everything stored: milliseconds since 1970-01-01T00:00:00Z from the system's
// real-time clock, which (unlike the monotonic clock of time-outs) runs on across restarts.

#include <chrono>
#include <cstdint>

namespace twn::shared::desktop {

class WallClock {
public:
    WallClock() = delete;

    /// Milliseconds since 1970 at `time`, truncated toward zero (before 1970 they are negative).
    [[nodiscard]] static std::int64_t millisAt(std::chrono::system_clock::time_point time);
    /// Milliseconds since 1970 now.
    [[nodiscard]] static std::int64_t nowMillis();
};

}  // namespace twn::shared::desktop
