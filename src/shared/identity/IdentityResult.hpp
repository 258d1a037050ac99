#pragma once
// The outcome of loading or creating the device identity at start-up.

#include "core/channel/DeviceIdentity.hpp"
#include "shared/identity/SecretStoreException.hpp"

#include <optional>
#include <string>
#include <variant>

namespace twn::shared::identity {

namespace identity_result {
struct Ready {
    core::channel::DeviceIdentity identity;
    /// The key was made and stored by this call (false: it was read).
    bool created = false;
};
/// No identity: the store failed (`cause`), or what it holds is no key, or a new key did not read
/// back (no cause).
struct Unavailable {
    std::optional<SecretStoreException> cause;
};
}  // namespace identity_result

class IdentityResult : public std::variant<identity_result::Ready, identity_result::Unavailable> {
public:
    using Ready = identity_result::Ready;
    using Unavailable = identity_result::Unavailable;
    using variant::variant;
};

/// "Ready(identity=<device id>, created=true)" or "Unavailable(cause=<message>)".
[[nodiscard]] std::string toString(const IdentityResult& result);

}  // namespace twn::shared::identity
