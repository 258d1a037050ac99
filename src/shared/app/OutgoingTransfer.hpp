#pragma once
// One send as the user interface holds it: what is offered, to whom as shown, how far it has come,
// and the user's pause, resume and cancel. Outlives its delivery: once ended its progress stays
// Ended with the result and the three wishes change nothing.

#include "core/async/Observable.hpp"
#include "core/channel/HandshakeFailure.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/sender/ItemsSent.hpp"
#include "core/sender/SendProgress.hpp"
#include "core/sender/TransferSender.hpp"
#include "core/session/Paused.hpp"

#include <memory>
#include <optional>
#include <string>

namespace twn::shared::app {

class OutgoingTransfer {
public:
    /// `targetName` is shown as is: the caller has cleaned it.
    OutgoingTransfer(core::protocol::message::Offer offer, std::string targetName,
                     std::shared_ptr<core::sender::TransferSender> sender);
    OutgoingTransfer(const OutgoingTransfer&) = delete;
    OutgoingTransfer& operator=(const OutgoingTransfer&) = delete;

    [[nodiscard]] const core::protocol::message::Offer& offer() const { return offer_; }
    /// The target's name cleaned for display; empty when nothing of it was showable.
    [[nodiscard]] const std::string& targetName() const { return targetName_; }
    [[nodiscard]] const core::async::Observable<core::sender::SendProgress>& progress() const;
    /// Who holds the send now; none when neither side does.
    [[nodiscard]] const core::async::Observable<std::optional<core::session::Paused>>& paused() const;
    /// Which items went whole, and the one whose source failed; final once the send has ended.
    [[nodiscard]] core::sender::ItemsSent itemsSent() const;
    /// The failure of the latest handshake that failed, or none.
    [[nodiscard]] std::optional<core::channel::HandshakeFailure> handshakeFailure() const;

    // The user's wishes: any thread, never waiting, never failing.
    /// Holds the send by this side from now on.
    void pause();
    /// Releases this side's hold.
    void resume();
    /// Ends the send as cancelled by this side.
    void cancel();

private:
    const core::protocol::message::Offer offer_;
    const std::string targetName_;
    const std::shared_ptr<core::sender::TransferSender> sender_;
};

}  // namespace twn::shared::app
