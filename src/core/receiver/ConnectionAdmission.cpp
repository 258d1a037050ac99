/*
 * Forwards a session's admission calls to the InboundServer. decide also passes the shared holder,
 * so the server can record the session's offer, key and live entry; withdrawn is passed straight
 * through.
 */
#include "core/receiver/ConnectionAdmission.hpp"

#include <utility>

namespace twn::core::receiver {

asio::awaitable<admission::Decision> ConnectionAdmission::decide(channel::Peer peer, protocol::message::Hello peerHello,
                                                                 protocol::message::Offer offer) {
    co_return co_await server_.decide(holder_, std::move(peer), std::move(peerHello), std::move(offer));
}

asio::awaitable<void> ConnectionAdmission::withdrawn(channel::Peer peer, protocol::message::Offer offer,
                                                     admission::InboundOutcome outcome) {
    co_await server_.withdrawn(std::move(peer), std::move(offer), std::move(outcome));
}

}  // namespace twn::core::receiver
