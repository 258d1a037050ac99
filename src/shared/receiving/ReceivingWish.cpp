/*
 * Formats a wish as text and hashes it over both fields, the same fields operator== compares, so
 * equal wishes always hash alike.
 */
#include "shared/receiving/ReceivingWish.hpp"

namespace twn::shared::receiving {

std::string toString(const ReceivingWish& wish) {
    return std::string("ReceivingWish(enabled=") + (wish.enabled ? "true" : "false") +
           ", deviceName=" + wish.deviceName + ")";
}

}  // namespace twn::shared::receiving

std::size_t std::hash<twn::shared::receiving::ReceivingWish>::operator()(
    const twn::shared::receiving::ReceivingWish& wish) const noexcept {
    const std::size_t name = std::hash<std::string>{}(wish.deviceName);
    // Two wishes that differ only in enabled get different hashes, because the term that is XORed
    // into the name's hash differs by one.
    return name ^ (static_cast<std::size_t>(wish.enabled) + 0x9e3779b97f4a7c15ULL + (name << 6) + (name >> 2));
}
