#pragma once
// Where a secret store keeps the device's identity, and what keeps it from being used, as the user is
// told when it cannot be.

#include <string>
#include <string_view>

namespace twn::shared::identity {

/// What a new key written in an identity's place does with what was there, so the user can find it:
/// a file is renamed beside itself, to its name with this and the time (UTC) it was set aside...
inline constexpr std::string_view KEPT_ASIDE_FILE_SUFFIX = ".kept-aside.";
/// ...and a keyring item's secret is kept in a copy labelled with the item's label, this and the time.
inline constexpr std::string_view KEPT_ASIDE_LABEL = ", kept aside ";

/// What stands between the device and its identity, as far as the store can tell.
enum class SecretTrouble {
    /// The store failed: it cannot be read or written (a locked keyring, a file's mode).
    Failed,
    /// An identity was made and kept there, and the store no longer holds it.
    Missing,
    /// What the store holds is no key of ours.
    NotAKey,
    /// No keyring service answers on this session's bus (none runs, or there is no bus).
    Unanswered,
};

struct SecretPlace {
    /// The desktop's keyring (the Secret Service) rather than a file.
    bool keyring = false;
    /// The file's path, or the label of the keyring's item; empty when not known.
    std::string name;
    /// Where the file's symbolic link leads, when the file is one and that is known; empty otherwise.
    std::string linkedTo{};

    friend bool operator==(const SecretPlace&, const SecretPlace&) = default;
};

}  // namespace twn::shared::identity
