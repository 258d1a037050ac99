#pragma once
// How a device is shown to the user: the name to show, its short fingerprint, and what the user
// should know before trusting it.

#include <string>

namespace twn::shared::trust {

struct DevicePresentation {
    std::string name;
    /// The first 12 characters of the device id in three groups of four.
    std::string shortFingerprint;
    bool isKnown = false;
    bool isVerified = false;
    /// Another known device shows a name of the same skeleton.
    bool nameUsedByAnotherDevice = false;
    /// A send to the device must first be confirmed by the user.
    bool needsSendConfirmation = false;

    friend bool operator==(const DevicePresentation&, const DevicePresentation&) = default;
};

/// "DevicePresentation(name=..., shortFingerprint=..., isKnown=..., ...)".
[[nodiscard]] std::string toString(const DevicePresentation& presentation);

}  // namespace twn::shared::trust
