/*
 * Thin wrappers that hand back each DeviceId or TransferId text form unchanged, so the interface
 * gets its id texts from these functions alone.
 */
#include "shared/desktop/UiSupport.hpp"

namespace twn::shared::desktop {

std::string deviceFingerprint(const core::protocol::DeviceId& id) {
    return id.fullFingerprint();
}
std::string deviceIdHex(const core::protocol::DeviceId& id) {
    return id.hex();
}
std::string deviceShortFingerprint(const core::protocol::DeviceId& id) {
    return id.shortFingerprint();
}
std::string transferIdHex(const core::protocol::message::TransferId& id) {
    return id.hex();
}

}  // namespace twn::shared::desktop
