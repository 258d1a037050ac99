#pragma once
// Which open send questions nobody waits for any more. A question whose send left the confirming
// state (cancelled, failed, lost) stays open in the core's eyes until the interface answers it; the
// sweep answers "no" for it, but never while some send still waits for the user, because it cannot
// tell which question belongs to which send.

#include "shared/app/ActiveTransfer.hpp"
#include "ui/model/PendingConfirmation.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace twn::ui {

class ConfirmationSweep {
public:
    using Confirmations = std::vector<std::shared_ptr<PendingConfirmation>>;
    using Time = std::chrono::system_clock::time_point;

    /// A question this old or younger may still belong to a send about to ask; only older is stale.
    static constexpr std::chrono::seconds STALE_AFTER{2};

    ConfirmationSweep() = delete;

    /// The questions to answer "no", in their order: none while any transfer waits for the user's
    /// send confirmation (held or not); otherwise those asked more than STALE_AFTER before `now`.
    [[nodiscard]] static Confirmations stale(const std::vector<shared::app::ActiveTransfer>& transfers,
                                             const Confirmations& confirmations, Time now);
    /// When a question left by `stale` becomes stale: the time to sweep again, none when nothing
    /// would. While a transfer waits for confirmation, the next change of the transfers decides.
    [[nodiscard]] static std::optional<Time> due(const std::vector<shared::app::ActiveTransfer>& transfers,
                                                 const Confirmations& confirmations, Time now);
};

}  // namespace twn::ui
