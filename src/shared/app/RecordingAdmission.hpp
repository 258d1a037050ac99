#pragma once
// The admission the inbound server asks about every offer: the resuming admission decides, and
// this keeps the history in step with the decision. An accepted transfer is wrapped in a
// `Recorded`, an earlier unfinished entry whose data the new transfer took over whole goes, and a
// resuming offer the sender withdraws turns its unfinished entry into Cancelled or Failed.

#include "core/admission/Admission.hpp"

#include <memory>

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class IncomingTransfers;

class RecordingAdmission final : public core::admission::Admission {
public:
    /// `owner` must outlive the admission and every transfer it hands out.
    RecordingAdmission(std::shared_ptr<core::admission::Admission> inner, IncomingTransfers& owner);

    asio::awaitable<core::admission::Decision> decide(core::channel::Peer peer,
                                                      core::protocol::message::Hello peerHello,
                                                      core::protocol::message::Offer offer) override;
    asio::awaitable<void> withdrawn(core::channel::Peer peer, core::protocol::message::Offer offer,
                                    core::admission::InboundOutcome outcome) override;

private:
    std::shared_ptr<core::admission::Admission> inner_;
    IncomingTransfers& owner_;
};

}  // namespace twn::shared::app
