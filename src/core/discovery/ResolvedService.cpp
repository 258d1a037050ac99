/*
 * Renders TXT pairs and resolved services as text for logs, each pair as key=value, with repeated
 * keys kept in record order.
 */
#include "core/discovery/ResolvedService.hpp"

#include "core/protocol/message/TextForm.hpp"

namespace twn::core::discovery {

std::string toString(const TxtPairs& txt) {
    return protocol::message::listForm(txt, [](const auto& pair) { return pair.first + "=" + pair.second; });
}

std::string toString(const ResolvedService& service) {
    using protocol::message::listForm;
    // Addresses are listed unchanged, in the order the service holds them.
    return "ResolvedService(instanceName=" + service.instanceName +
           ", addresses=" + listForm(service.addresses, [](const std::string& a) { return a; }) +
           ", port=" + std::to_string(service.port) + ", txt=" + toString(service.txt) + ")";
}

}  // namespace twn::core::discovery
