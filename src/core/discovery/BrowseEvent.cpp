/*
 * Reads the instance name out of either kind of browse event and formats the event for logs.
 */
#include "core/discovery/BrowseEvent.hpp"

namespace twn::core::discovery {

const std::string& instanceNameOf(const BrowseEvent& event) {
    if (const auto* resolved = std::get_if<Resolved>(&event)) return resolved->service.instanceName;
    // Not Resolved, so the variant holds Lost and std::get cannot throw here.
    return std::get<Lost>(event).instanceName;
}

std::string toString(const BrowseEvent& event) {
    if (const auto* resolved = std::get_if<Resolved>(&event)) {
        return "Resolved(service=" + toString(resolved->service) + ")";
    }
    return "Lost(instanceName=" + std::get<Lost>(event).instanceName + ")";
}

}  // namespace twn::core::discovery
