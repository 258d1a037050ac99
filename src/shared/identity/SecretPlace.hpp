#pragma once
// Where a secret store keeps the device's identity, as the user is told when it cannot be read.

#include <string>

namespace twn::shared::identity {

struct SecretPlace {
    /// The desktop's keyring (the Secret Service) rather than a file.
    bool keyring = false;
    /// The file's path, or the label of the keyring's item; empty when not known.
    std::string name;

    friend bool operator==(const SecretPlace&, const SecretPlace&) = default;
};

}  // namespace twn::shared::identity
