#pragma once
// A sliding window of the time marks of one kind of event, oldest first: how many happened within
// the last window length, on a monotonic clock.

#include "core/async/Clock.hpp"

#include <cstdint>
#include <deque>

namespace twn::core::admission {

class RecentEvents {
public:
    RecentEvents(const async::Clock& clock, async::Duration window) : clock_(&clock), window_(window) {}

    /// Notes an event now.
    void record();
    /// The events of the window; a mark exactly one window old no longer counts.
    [[nodiscard]] std::int32_t count();

private:
    const async::Clock* clock_;
    async::Duration window_;
    std::deque<async::TimeMark> marks_;
};

}  // namespace twn::core::admission
