#pragma once
// When a transfer's byte count reaches the --hold-at or --cancel-at mark, the matching action is
// due, once each; and which counts are worth a progress event (at most one per MiB).

#include "PeerArguments.hpp"

#include <cstdint>
#include <vector>

namespace twn::test::peer {

class ByteTriggers {
public:
    enum class Action { Hold, Cancel };

    explicit ByteTriggers(Triggers triggers) : triggers_(triggers) {}

    /// The actions that `bytes` makes due and that were not due before, holds before cancels.
    [[nodiscard]] std::vector<Action> reached(std::int64_t bytes);

    [[nodiscard]] const Triggers& triggers() const { return triggers_; }

private:
    Triggers triggers_;
    bool held_ = false;
    bool cancelled_ = false;
};

/// Lets through the first count and then one count per MiB boundary crossed, however the counts
/// arrive; a count that goes back (a resumed transfer restarting lower) starts over.
class ProgressGate {
public:
    static constexpr std::int64_t STEP = 1 << 20;

    [[nodiscard]] bool pass(std::int64_t bytes);

private:
    std::int64_t last_ = -1;
};

}  // namespace twn::test::peer
