/*
 * Builds one immutable view of an incoming transfer that waits for its sender, moving each
 * argument into its field.
 */
#include "shared/app/WaitingTransfer.hpp"

#include <utility>

namespace twn::shared::app {

// No argument is checked or changed here, so `id`, the byte counts and `since` keep whatever form
// the caller gave them.
WaitingTransfer::WaitingTransfer(std::string id, core::protocol::DeviceId sender, std::string deviceName,
                                 core::protocol::message::Offer offer, std::int64_t heldBytes, std::int64_t totalBytes,
                                 std::int64_t since, std::optional<core::session::Paused> paused, Hold hold, Stop stop)
    : id_(std::move(id)),
      sender_(std::move(sender)),
      deviceName_(std::move(deviceName)),
      offer_(std::move(offer)),
      heldBytes_(heldBytes),
      totalBytes_(totalBytes),
      since_(since),
      paused_(paused),
      hold_(std::move(hold)),
      stop_(std::move(stop)) {}

}  // namespace twn::shared::app
