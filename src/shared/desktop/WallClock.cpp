#include "shared/desktop/WallClock.hpp"

namespace twn::shared::desktop {

std::int64_t WallClock::millisAt(std::chrono::system_clock::time_point time) {
    // duration_cast truncates toward zero; the clock's 64-bit nanoseconds always fit as milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t WallClock::nowMillis() {
    return millisAt(std::chrono::system_clock::now());
}

}  // namespace twn::shared::desktop
