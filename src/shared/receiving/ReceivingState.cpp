/*
 * Formats a ReceivingState for logs. On shows its port and flag, so On{0, false} gives "On(port=0,
 * advertised=false)"; the other two cases give their bare names.
 */
#include "shared/receiving/ReceivingState.hpp"

namespace twn::shared::receiving {

std::string toString(const ReceivingState& state) {
    if (const auto* on = std::get_if<On>(&state)) {
        return "On(port=" + std::to_string(on->port) + ", advertised=" + (on->advertised ? "true" : "false") + ")";
    }
    return std::holds_alternative<Off>(state) ? "Off" : "CannotListen";
}

}  // namespace twn::shared::receiving
