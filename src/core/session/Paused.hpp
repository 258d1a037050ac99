#pragma once
// Who holds a transfer, seen from this side: the user, the peer, or both. Shown and stored by the
// receiving side and the application alike.

#include <string>

namespace twn::core::session {

struct Paused {
    bool byMe = false;
    bool byPeer = false;
    friend bool operator==(const Paused&, const Paused&) = default;
};

/// "Paused(byMe=true, byPeer=false)".
[[nodiscard]] std::string toString(const Paused& paused);

}  // namespace twn::core::session
