/*
 * Maps each send progress to the status its row shows. `next` remembers the bytes of the latest
 * Sending state, so that a held send, whose progress carries none, shows them against the offered
 * total. `unheld` keeps no state and maps the progress alone.
 */
#include "shared/app/SendStatus.hpp"

#include "core/sender/SenderState.hpp"

#include <type_traits>
#include <variant>

namespace twn::shared::app {

namespace sp = core::sender::send_progress;
namespace ss = core::sender::sender_state;

std::optional<ActiveTransfer::Status> SendStatus::next(const core::sender::SendProgress& progress,
                                                       const std::optional<core::session::Paused>& paused) {
    if (const auto* connected = std::get_if<sp::Connected>(&progress)) {
        // Updated before the hold check, so a progress that is both moving and held still
        // refreshes the count.
        if (const auto* sending = std::get_if<ss::Sending>(&connected->state)) lastSentBytes_ = sending->sentBytes;
    }
    // An ended send shows nothing even while a hold is still noted, because `unheld` gives none
    // for Ended.
    if (!paused || std::holds_alternative<sp::Ended>(progress)) return unheld(progress);
    // For example, after Sending at 40 of 100 offered bytes, a hold shows Paused with 40 and 100,
    // plus who holds it.
    return active_status::Paused{paused->byMe, paused->byPeer, lastSentBytes_, offeredBytes_};
}

std::optional<ActiveTransfer::Status> SendStatus::unheld(const core::sender::SendProgress& progress) {
    if (std::holds_alternative<sp::Connecting>(progress)) return active_status::Connecting{};
    if (std::holds_alternative<sp::Waiting>(progress)) return active_status::Waiting{};
    if (std::holds_alternative<sp::Ended>(progress)) return std::nullopt;
    return std::visit(
        [](const auto& state) -> ActiveTransfer::Status {
            using Case = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<Case, ss::Confirming>) {
                return active_status::Confirming{};
            } else if constexpr (std::is_same_v<Case, ss::AwaitingAnswer>) {
                return active_status::AwaitingAnswer{};
            } else if constexpr (std::is_same_v<Case, ss::Sending>) {
                return active_status::Moving{state.sentBytes, state.totalBytes};
            } else if constexpr (std::is_same_v<Case, ss::AwaitingCompletion>) {
                return active_status::Finishing{};
            } else {
                // The conversation is over but the delivery goes on: a further attempt follows.
                return active_status::Waiting{};
            }
        },
        std::get<sp::Connected>(progress).state);
}

}  // namespace twn::shared::app
