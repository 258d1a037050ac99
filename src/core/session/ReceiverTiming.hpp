#pragma once
// The receiving conversation's reply limits, which a sender keeps as well: it bounds its Offer and
// each Pause and Resume by the same time, and waits for a resumed receiver's answer that long plus an
// allowance for the bytes the receiver has to check.

#include "core/async/Clock.hpp"

#include <chrono>
#include <cstdint>

namespace twn::core::session {

struct ReceiverTiming final {
    ReceiverTiming() = delete;

    static constexpr async::Duration REPLY_TIMEOUT = std::chrono::seconds(120);
    static constexpr std::int64_t ALLOWANCE_BYTES_PER_SECOND = 16 * 1024 * 1024;

    /// Whole seconds: `bytes` / 16 MiB, rounded toward zero.
    [[nodiscard]] static constexpr async::Duration allowanceFor(std::int64_t bytes) {
        return std::chrono::seconds(bytes / ALLOWANCE_BYTES_PER_SECOND);
    }
};

}  // namespace twn::core::session
