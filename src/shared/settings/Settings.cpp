/*
 * Writes the settings as one line of text for logs, with every field named. An absent optional
 * prints as "null", the mirror target as its hex form, and each flag through `flag`.
 */
#include "shared/settings/Settings.hpp"

namespace twn::shared::settings {
namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string toString(const Settings& settings) {
    return "Settings(deviceName=" + settings.deviceName.value_or("null") + ", receiving=" + flag(settings.receiving) +
           ", knownDevicesOnly=" + flag(settings.knownDevicesOnly) + ", mirrorNotificationsTo=" +
           (settings.mirrorNotificationsTo ? settings.mirrorNotificationsTo->hex() : std::string("null")) +
           ", showReceivedOnHome=" + flag(settings.showReceivedOnHome) +
           ", blackBackground=" + flag(settings.blackBackground) + ")";
}

}  // namespace twn::shared::settings
