/*
 * Gives a nearby device a readable text form and a hash. The hash starts from the id's hash and
 * folds in the platform, the shown name, the short fingerprint and the four presentation flags, in
 * that fixed order.
 */
#include "shared/app/NearbyDevice.hpp"

namespace twn::shared::app {

std::string toString(const NearbyDevice& device) {
    // An absent platform prints as the literal word null, so an absent platform and an empty one
    // print differently.
    return "NearbyDevice(id=" + device.id.hex() + ", platform=" + device.platform.value_or("null") +
           ", shown=" + trust::toString(device.shown) + ")";
}

}  // namespace twn::shared::app

namespace {

void mix(std::size_t& seed, std::size_t value) {
    // Folds value into seed using shifted copies of seed, so the same values mixed in another
    // order give another result.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t std::hash<twn::shared::app::NearbyDevice>::operator()(
    const twn::shared::app::NearbyDevice& device) const noexcept {
    std::size_t seed = std::hash<twn::core::protocol::DeviceId>{}(device.id);
    mix(seed, std::hash<std::optional<std::string>>{}(device.platform));
    const auto& shown = device.shown;
    mix(seed, std::hash<std::string>{}(shown.name));
    mix(seed, std::hash<std::string>{}(shown.shortFingerprint));
    // Each flag takes its own bit: a known, verified device with the other two flags off gives 1 |
    // 2 = 3.
    const unsigned flags = (shown.isKnown ? 1U : 0U) | (shown.isVerified ? 2U : 0U) |
                           (shown.nameUsedByAnotherDevice ? 4U : 0U) | (shown.needsSendConfirmation ? 8U : 0U);
    mix(seed, flags);
    return seed;
}
