#pragma once
// One transfer shown to the user that has just ended: an accepted incoming transfer that will not
// resume, an incoming offer declined because this computer could not store it, or a send whose
// delivery is over.

#include "core/admission/InboundOutcome.hpp"
#include "core/admission/Room.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/sender/ItemsSent.hpp"
#include "core/sender/SendResult.hpp"
#include "shared/app/StorageFailure.hpp"

#include <optional>
#include <string>

namespace twn::shared::app {

class EndedTransfer {
public:
    /// An incoming transfer from `sender`; `deviceName` is its display name as a known device, or empty.
    /// `storageFailure` only for one that failed storing here.
    [[nodiscard]] static EndedTransfer receivedFrom(core::protocol::DeviceId sender, std::string deviceName,
                                                    core::protocol::message::Offer offer,
                                                    core::admission::InboundOutcome outcome,
                                                    std::optional<StorageFailure> storageFailure = std::nullopt);
    /// An incoming offer declined (as too large) before anything of it crossed, because the storage
    /// answered `room`, which is not Enough.
    [[nodiscard]] static EndedTransfer notStored(core::protocol::DeviceId sender, std::string deviceName,
                                                 core::protocol::message::Offer offer, core::admission::Room room);
    /// A send to the target shown as `targetName`; `items` says which of its items went whole.
    [[nodiscard]] static EndedTransfer sentTo(std::string targetName, core::protocol::message::Offer offer,
                                              core::sender::SendResult result, core::sender::ItemsSent items = {});

    [[nodiscard]] bool incoming() const { return received_.has_value(); }
    /// The sender of an incoming transfer; none for an outgoing one.
    [[nodiscard]] const std::optional<core::protocol::DeviceId>& device() const { return device_; }
    [[nodiscard]] const std::string& deviceName() const { return deviceName_; }
    [[nodiscard]] const core::protocol::message::Offer& offer() const { return offer_; }
    /// How an incoming transfer ended; none for an outgoing one.
    [[nodiscard]] const std::optional<core::admission::InboundOutcome>& received() const { return received_; }
    /// How an outgoing transfer ended; none for an incoming one.
    [[nodiscard]] const std::optional<core::sender::SendResult>& sent() const { return sent_; }
    /// Why an incoming transfer could not be stored here after it was accepted, when it could not.
    [[nodiscard]] const std::optional<StorageFailure>& storageFailure() const { return storageFailure_; }
    /// Which items of an outgoing transfer went whole, and the one whose source failed; empty for
    /// an incoming one.
    [[nodiscard]] const core::sender::ItemsSent& itemsSent() const { return itemsSent_; }
    /// What the storage answered for an offer it could not take; none for every other end.
    [[nodiscard]] const std::optional<core::admission::Room>& room() const { return room_; }

private:
    EndedTransfer(std::optional<core::protocol::DeviceId> device, std::string deviceName,
                  core::protocol::message::Offer offer, std::optional<core::admission::InboundOutcome> received,
                  std::optional<core::sender::SendResult> sent,
                  std::optional<StorageFailure> storageFailure = std::nullopt,
                  std::optional<core::admission::Room> room = std::nullopt);

    std::optional<core::protocol::DeviceId> device_;
    std::string deviceName_;
    core::protocol::message::Offer offer_;
    std::optional<core::admission::InboundOutcome> received_;
    std::optional<core::sender::SendResult> sent_;
    std::optional<StorageFailure> storageFailure_;
    std::optional<core::admission::Room> room_;
    core::sender::ItemsSent itemsSent_;
};

}  // namespace twn::shared::app
