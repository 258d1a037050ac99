/*
 * Wraps a shared sender for the user interface. The offer and the shown target name are fixed at
 * construction; every observable, query and user wish goes straight to the sender.
 */
#include "shared/app/OutgoingTransfer.hpp"

#include <utility>

namespace twn::shared::app {

OutgoingTransfer::OutgoingTransfer(core::protocol::message::Offer offer, std::string targetName,
                                   std::shared_ptr<core::sender::TransferSender> sender)
    : offer_(std::move(offer)), targetName_(std::move(targetName)), sender_(std::move(sender)) {}

const core::async::Observable<core::sender::SendProgress>& OutgoingTransfer::progress() const {
    // Returns the sender's own observable, valid for as long as this holds the sender.
    return sender_->progress();
}

const core::async::Observable<std::optional<core::session::Paused>>& OutgoingTransfer::paused() const {
    return sender_->paused();
}

core::sender::ItemsSent OutgoingTransfer::itemsSent() const {
    return sender_->itemsSent();
}

std::optional<core::channel::HandshakeFailure> OutgoingTransfer::handshakeFailure() const {
    return sender_->lastHandshakeFailure();
}

void OutgoingTransfer::pause() {
    // A zero duration means no part of the pause limit is used up yet, unlike a hold taken over
    // from an earlier process.
    sender_->pause(core::async::Duration::zero());
}

void OutgoingTransfer::resume() {
    sender_->resume();
}

void OutgoingTransfer::cancel() {
    sender_->cancel();
}

}  // namespace twn::shared::app
