/*
 * Holds one transfer as an immutable value: its id, direction, peer device name, offer, current
 * status, hold and stop actions, whether it awaits confirmation, and an optional sender id.
 * withActions gives a copy with other actions, and toString turns a status into a short debug
 * text.
 */
#include "shared/app/ActiveTransfer.hpp"

#include "core/session/ValueText.hpp"

#include <type_traits>
#include <utility>

namespace twn::shared::app {

using core::session::value_text::of;

// Every by-value argument is moved into its member.
ActiveTransfer::ActiveTransfer(std::string id, bool incoming, std::string deviceName,
                               core::protocol::message::Offer offer, Status status, Hold hold, Stop stop,
                               bool awaitingConfirmation, std::optional<core::protocol::DeviceId> sender)
    : id_(std::move(id)),
      incoming_(incoming),
      deviceName_(std::move(deviceName)),
      offer_(std::move(offer)),
      status_(std::move(status)),
      hold_(std::move(hold)),
      stop_(std::move(stop)),
      awaitingConfirmation_(awaitingConfirmation),
      sender_(std::move(sender)) {}

// The copy keeps every other field of this transfer, and the original is left unchanged.
ActiveTransfer ActiveTransfer::withActions(Hold hold, Stop stop) const {
    ActiveTransfer changed = *this;
    changed.hold_ = std::move(hold);
    changed.stop_ = std::move(stop);
    return changed;
}

// Each named status gives its name, and Moving adds its byte counts through value_text::of. The
// final branch is taken by every case not named above, and prints the Paused fields.
std::string toString(const ActiveTransfer::Status& status) {
    return std::visit(
        [](const auto& shown) -> std::string {
            using Case = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<Case, active_status::Connecting>) {
                return "Connecting";
            } else if constexpr (std::is_same_v<Case, active_status::Waiting>) {
                return "Waiting";
            } else if constexpr (std::is_same_v<Case, active_status::Confirming>) {
                return "Confirming";
            } else if constexpr (std::is_same_v<Case, active_status::AwaitingAnswer>) {
                return "AwaitingAnswer";
            } else if constexpr (std::is_same_v<Case, active_status::Moving>) {
                return "Moving(bytes=" + of(shown.bytes) + ", total=" + of(shown.total) + ")";
            } else if constexpr (std::is_same_v<Case, active_status::Finishing>) {
                return "Finishing";
            } else {
                return "Paused(byMe=" + of(shown.byMe) + ", byPeer=" + of(shown.byPeer) + ", bytes=" + of(shown.bytes) +
                       ", total=" + of(shown.total) + ")";
            }
        },
        status);
}

}  // namespace twn::shared::app
