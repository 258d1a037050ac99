#pragma once
// The Admission the inbound server hands to one session: it puts the server's own rules (one
// decision at a time per transfer, supersession, the paused-connection and live-transfer limits)
// around the system's admission, on the server's lane.

#include "core/admission/Admission.hpp"
#include "core/receiver/InboundServer.hpp"

#include <memory>

namespace twn::core::receiver {

class ConnectionAdmission final : public admission::Admission {
public:
    /// `server` must outlive every decision of the session.
    ConnectionAdmission(std::shared_ptr<InboundServer::SessionHolder> holder, InboundServer& server)
        : holder_(std::move(holder)), server_(server) {}

    [[nodiscard]] asio::awaitable<admission::Decision> decide(channel::Peer peer, protocol::message::Hello peerHello,
                                                              protocol::message::Offer offer) override;
    [[nodiscard]] asio::awaitable<void> withdrawn(channel::Peer peer, protocol::message::Offer offer,
                                                  admission::InboundOutcome outcome) override;

private:
    std::shared_ptr<InboundServer::SessionHolder> holder_;
    InboundServer& server_;
};

}  // namespace twn::core::receiver
