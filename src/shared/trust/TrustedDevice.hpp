#pragma once
// What this device remembers of one other device: its identity and key, its names, when it was
// seen, and the user's decisions about it.

#include "core/protocol/DeviceId.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace twn::shared::trust {

struct TrustedDevice {
    /// The longest platform word kept.
    static constexpr std::size_t MAX_PLATFORM_LENGTH = 16;

    core::protocol::DeviceId id;
    /// Hex text of the device's 32-byte static X25519 public key.
    std::string publicKeyHex;
    /// The name the device announced, as last seen.
    std::string givenName;
    /// The user's own name for the device.
    std::optional<std::string> nickname;
    /// Milliseconds since 1970.
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;
    bool verified = false;
    bool blocked = false;
    /// Sending to the device needs no confirmation question.
    bool confirmedForSending = false;
    /// Offers from the device are accepted without a question.
    bool acceptAutomatically = false;
    /// The device's phone notifications are shown here.
    bool showNotifications = false;
    /// The platform word the device announced.
    std::optional<std::string> platform;

    /// The nickname when there is one, else the given name.
    [[nodiscard]] const std::string& displayName() const { return nickname ? *nickname : givenName; }

    /// The word when it has 1 to 16 characters, each a lower-case ASCII letter; none otherwise.
    [[nodiscard]] static std::optional<std::string> cleanPlatform(const std::optional<std::string>& platform);

    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

/// "TrustedDevice(id=..., publicKeyHex=..., ..., platform=...)".
[[nodiscard]] std::string toString(const TrustedDevice& device);

}  // namespace twn::shared::trust
