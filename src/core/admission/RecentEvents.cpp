/*
 * Keeps event marks oldest first; count trims the expired ones from the front before measuring.
 */
#include "core/admission/RecentEvents.hpp"

namespace twn::core::admission {

void RecentEvents::record() {
    marks_.push_back(clock_->now());
}

std::int32_t RecentEvents::count() {
    while (!marks_.empty() && clock_->elapsedSince(marks_.front()) >= window_) marks_.pop_front();
    return static_cast<std::int32_t>(marks_.size());
}

}  // namespace twn::core::admission
