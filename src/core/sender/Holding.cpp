/*
 * Derives who holds a transfer and rolls its hold state forward, keeping the start of a hold that
 * goes on and stamping the moment the last holder lets go.
 */
#include "core/sender/Holding.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::sender {

namespace value_text = session::value_text;

std::optional<session::Paused> Holding::paused() const {
    if (!byMe && !byPeer) return std::nullopt;
    return session::Paused{byMe, byPeer};
}

Holding Holding::with(async::TimeMark at, std::optional<bool> newByMe, std::optional<bool> newByPeer) const {
    Holding next;
    next.byMe = newByMe.value_or(byMe);
    next.byPeer = newByPeer.value_or(byPeer);
    const bool held = next.byMe || next.byPeer;
    const bool wasHeld = byMe || byPeer;
    // Example: held by me since 5, the peer joins at 9, so since stays 5; both release at 12, so
    // since becomes none and movedAt 12.
    if (held) next.since = wasHeld ? since : std::optional<async::TimeMark>(at);
    next.movedAt = (wasHeld && !held) ? std::optional<async::TimeMark>(at) : movedAt;
    return next;
}

std::string toString(const Holding& holding) {
    return "Holding(byMe=" + value_text::of(holding.byMe) + ", byPeer=" + value_text::of(holding.byPeer) +
           ", since=" + value_text::of(holding.since) + ", movedAt=" + value_text::of(holding.movedAt) + ")";
}

}  // namespace twn::core::sender
