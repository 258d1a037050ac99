/*
 * Renders a known device for logs: its name as given, then each of its four flags spelled true or
 * false in declaration order.
 */
#include "core/admission/KnownDevice.hpp"

namespace twn::core::admission {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string toString(const KnownDevice& device) {
    return "KnownDevice(name=" + device.name + ", verified=" + flag(device.verified) +
           ", blocked=" + flag(device.blocked) + ", acceptAutomatically=" + flag(device.acceptAutomatically) +
           ", showNotifications=" + flag(device.showNotifications) + ")";
}

}  // namespace twn::core::admission
