/*
 * Renders an identity outcome as one line of text, with the device id when ready or the store
 * failure's message when not.
 */
#include "shared/identity/IdentityResult.hpp"

namespace twn::shared::identity {

std::string toString(const IdentityResult& result) {
    if (const auto* ready = std::get_if<IdentityResult::Ready>(&result)) {
        return "Ready(identity=" + ready->identity.deviceId().hex() +
               ", created=" + (ready->created ? "true" : "false") + ")";
    }
    // Any result that is not Ready is Unavailable, so this get cannot throw; a missing cause
    // prints as "none".
    const auto& unavailable = std::get<IdentityResult::Unavailable>(result);
    return "Unavailable(cause=" + (unavailable.cause ? std::string(unavailable.cause->what()) : std::string("none")) +
           ")";
}

}  // namespace twn::shared::identity
