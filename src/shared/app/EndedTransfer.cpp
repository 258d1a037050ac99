/*
 * Builds the three kinds of ended transfer through one private constructor. Which optionals are
 * filled tells them apart: received_ marks an incoming end, sent_ an outgoing one, and room_ is
 * set only by notStored.
 */
#include "shared/app/EndedTransfer.hpp"

#include <utility>

namespace twn::shared::app {

EndedTransfer EndedTransfer::receivedFrom(core::protocol::DeviceId sender, std::string deviceName,
                                          core::protocol::message::Offer offer, core::admission::InboundOutcome outcome,
                                          std::optional<StorageFailure> storageFailure) {
    // The sender becomes device_; sent_ and room_ stay empty, so incoming() is true.
    return EndedTransfer(std::move(sender), std::move(deviceName), std::move(offer), std::move(outcome), std::nullopt,
                         std::move(storageFailure));
}

EndedTransfer EndedTransfer::notStored(core::protocol::DeviceId sender, std::string deviceName,
                                       core::protocol::message::Offer offer, core::admission::Room room) {
    // Whatever room the storage answered, the outcome is always a TooLarge decline. The room
    // itself is kept apart, so callers can tell this end from a decline by the user.
    core::admission::InboundOutcome declined =
        core::admission::InboundOutcome::Declined{core::protocol::message::DeclineReason::TooLarge};
    return EndedTransfer(std::move(sender), std::move(deviceName), std::move(offer), std::move(declined), std::nullopt,
                         std::nullopt, std::move(room));
}

EndedTransfer EndedTransfer::sentTo(std::string targetName, core::protocol::message::Offer offer,
                                    core::sender::SendResult result, core::sender::ItemsSent items) {
    // A send has no device, and received_ stays empty, so incoming() is false. itemsSent_ is set
    // after construction because the constructor takes no items; for incoming ends it stays
    // default.
    EndedTransfer ended(std::nullopt, std::move(targetName), std::move(offer), std::nullopt, std::move(result));
    ended.itemsSent_ = std::move(items);
    return ended;
}

EndedTransfer::EndedTransfer(std::optional<core::protocol::DeviceId> device, std::string deviceName,
                             core::protocol::message::Offer offer,
                             std::optional<core::admission::InboundOutcome> received,
                             std::optional<core::sender::SendResult> sent, std::optional<StorageFailure> storageFailure,
                             std::optional<core::admission::Room> room)
    : device_(std::move(device)),
      deviceName_(std::move(deviceName)),
      offer_(std::move(offer)),
      received_(std::move(received)),
      sent_(std::move(sent)),
      storageFailure_(std::move(storageFailure)),
      room_(std::move(room)) {}

}  // namespace twn::shared::app
