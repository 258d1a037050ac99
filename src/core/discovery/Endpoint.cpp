/*
 * Renders an endpoint as text, with the address unchanged and the port in decimal.
 */
#include "core/discovery/Endpoint.hpp"

namespace twn::core::discovery {

std::string toString(const Endpoint& endpoint) {
    return "Endpoint(address=" + endpoint.address + ", port=" + std::to_string(endpoint.port) + ")";
}

}  // namespace twn::core::discovery
