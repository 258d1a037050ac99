/*
 * Formats a KnownDevice as text: its name, then its four flags as true or false.
 */
#include "core/session/KnownDevice.hpp"

namespace twn::core::session {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string toString(const KnownDevice& device) {
    // The name goes in unquoted, e.g. "KnownDevice(name=Desk, verified=true, blocked=false,
    // acceptAutomatically=false, showNotifications=true)".
    return "KnownDevice(name=" + device.name + ", verified=" + flag(device.verified) +
           ", blocked=" + flag(device.blocked) + ", acceptAutomatically=" + flag(device.acceptAutomatically) +
           ", showNotifications=" + flag(device.showNotifications) + ")";
}

}  // namespace twn::core::session
