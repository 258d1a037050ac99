/*
 * Validates the platform word a device announced, and renders a device as one line of text naming
 * every field.
 */
#include "shared/trust/TrustedDevice.hpp"

#include "core/protocol/message/TextForm.hpp"
#include "core/session/ValueText.hpp"

namespace twn::shared::trust {
namespace {

using core::session::value_text::of;

}  // namespace

std::optional<std::string> TrustedDevice::cleanPlatform(const std::optional<std::string>& platform) {
    // For example, "linux" is kept, while "Linux", "mac os", an empty word or 17 letters give
    // none. Any byte outside 'a' to 'z', including every byte of a multi-byte UTF-8 character, is
    // rejected.
    if (!platform || platform->empty() || platform->size() > MAX_PLATFORM_LENGTH) return std::nullopt;
    for (const char c : *platform) {
        if (c < 'a' || c > 'z') return std::nullopt;
    }
    return platform;
}

std::string toString(const TrustedDevice& device) {
    using core::protocol::message::textForm;
    // Optional fields go through `textForm` and Booleans through `of`; text fields are joined as
    // they are.
    return "TrustedDevice(id=" + device.id.hex() + ", publicKeyHex=" + device.publicKeyHex +
           ", givenName=" + device.givenName + ", nickname=" + textForm(device.nickname) +
           ", firstSeen=" + std::to_string(device.firstSeen) + ", lastSeen=" + std::to_string(device.lastSeen) +
           ", verified=" + of(device.verified) + ", blocked=" + of(device.blocked) +
           ", confirmedForSending=" + of(device.confirmedForSending) +
           ", acceptAutomatically=" + of(device.acceptAutomatically) +
           ", showNotifications=" + of(device.showNotifications) + ", platform=" + textForm(device.platform) + ")";
}

}  // namespace twn::shared::trust
