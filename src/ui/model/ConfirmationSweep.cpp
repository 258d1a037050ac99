/*
 * Decides which open send questions to answer "no" and when to look again. Both functions give
 * nothing while any transfer awaits confirmation; otherwise they compare each question's age with
 * STALE_AFTER, so `due` times exactly the questions that `stale` leaves.
 */
#include "ui/model/ConfirmationSweep.hpp"

#include <algorithm>

namespace twn::ui {

namespace {

bool anyAwaitsConfirmation(const std::vector<shared::app::ActiveTransfer>& transfers) {
    return std::any_of(transfers.begin(), transfers.end(),
                       [](const shared::app::ActiveTransfer& t) { return t.awaitingConfirmation(); });
}

}  // namespace

ConfirmationSweep::Confirmations ConfirmationSweep::stale(const std::vector<shared::app::ActiveTransfer>& transfers,
                                                          const Confirmations& confirmations, Time now) {
    Confirmations found;
    if (anyAwaitsConfirmation(transfers)) return found;
    for (const auto& confirmation : confirmations) {
        // The test is strictly greater: a question asked exactly 2 s ago stays, and one asked 2 s
        // plus a tick ago is found.
        if (now - confirmation->asked > STALE_AFTER) found.push_back(confirmation);
    }
    return found;
}

std::optional<ConfirmationSweep::Time> ConfirmationSweep::due(const std::vector<shared::app::ActiveTransfer>& transfers,
                                                              const Confirmations& confirmations, Time now) {
    if (anyAwaitsConfirmation(transfers)) return std::nullopt;
    std::optional<Time> earliest;
    for (const auto& confirmation : confirmations) {
        if (now - confirmation->asked > STALE_AFTER) continue;
        // Strictly older than the limit: one tick past it.
        const Time at = confirmation->asked + STALE_AFTER + Time::duration(1);
        // Keeps the earliest time over all fresh questions, so one later sweep catches the first
        // to go stale; the rest get their own due time on that sweep.
        if (!earliest || at < *earliest) earliest = at;
    }
    return earliest;
}

}  // namespace twn::ui
