/*
 * Builds the three DiscoveryException messages, each ending with the DNS-SD error code written by
 * std::to_string.
 */
#include "core/discovery/DiscoveryException.hpp"

namespace twn::core::discovery {

DiscoveryException DiscoveryException::startFailed(int code) {
    return DiscoveryException("DNS-SD error " + std::to_string(code));
}

DiscoveryException DiscoveryException::browsingStopped(int code) {
    // The code keeps its sign, so -65539 ends the text as "DNS-SD error -65539)".
    return DiscoveryException("browsing stopped (DNS-SD error " + std::to_string(code) + ")");
}

DiscoveryException DiscoveryException::withdrawn(int code) {
    return DiscoveryException("the advertisement was withdrawn (DNS-SD error " + std::to_string(code) + ")");
}

}  // namespace twn::core::discovery
