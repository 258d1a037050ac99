/*
 * Formats a Paused by printing both of its flags through value_text.
 */
#include "core/session/Paused.hpp"

#include "core/session/ValueText.hpp"

namespace twn::core::session {

std::string toString(const Paused& paused) {
    return "Paused(byMe=" + value_text::of(paused.byMe) + ", byPeer=" + value_text::of(paused.byPeer) + ")";
}

}  // namespace twn::core::session
