/*
 * Renders a discovered device as one line for logs: the id in hex, the platform through the shared
 * optional text form, and the candidates through each endpoint's own form.
 */
#include "core/discovery/DiscoveredDevice.hpp"

#include "core/protocol/message/TextForm.hpp"

namespace twn::core::discovery {

std::string toString(const DiscoveredDevice& device) {
    using protocol::message::listForm;
    using protocol::message::textForm;
    return "DiscoveredDevice(id=" + device.id.hex() + ", advertisedName=" + device.advertisedName +
           ", platform=" + textForm(device.platform) +
           ", candidates=" + listForm(device.candidates, [](const Endpoint& e) { return toString(e); }) + ")";
}

}  // namespace twn::core::discovery
