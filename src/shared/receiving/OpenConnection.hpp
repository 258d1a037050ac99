#pragma once
// How every outgoing connection of the system is opened: one TCP connection to one endpoint within
// the connect limit.

#include "core/async/Clock.hpp"
#include "core/channel/RawConnection.hpp"
#include "core/discovery/Endpoint.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace twn::shared::receiving {

/// A connection to `endpoint` (its address may carry an IPv6 "%interface" scope), or null when not
/// connected within NetworkSockets::CONNECT_TIMEOUT on `clock`: refused, unreachable, timed out, or a
/// port that is no TCP port. A cancel of the caller propagates.
[[nodiscard]] asio::awaitable<std::shared_ptr<core::channel::RawConnection>> openConnection(
    core::discovery::Endpoint endpoint, core::async::Clock& clock);

}  // namespace twn::shared::receiving
