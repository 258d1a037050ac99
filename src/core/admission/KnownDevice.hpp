#pragma once
// What the device directory knows of one device, as the receiving side's decisions need it.

#include <string>

namespace twn::core::admission {

struct KnownDevice {
    /// The name under which the user knows the device (possibly a name the user gave it).
    std::string name;
    bool verified = false;
    /// Every offer of the device is declined.
    bool blocked = false;
    /// Offers are accepted without a question, but only while the device is also verified.
    bool acceptAutomatically = false;
    /// The device may send phone notifications, again only while it is also verified.
    bool showNotifications = false;

    friend bool operator==(const KnownDevice&, const KnownDevice&) = default;
};

/// "KnownDevice(name=..., verified=..., blocked=..., acceptAutomatically=..., showNotifications=...)".
[[nodiscard]] std::string toString(const KnownDevice& device);

}  // namespace twn::core::admission
