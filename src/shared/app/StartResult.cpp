/*
 * Renders a start result as one line of text: the device id of a ready facade in hex, or the
 * failure text of a missing identity's cause.
 */
#include "shared/app/StartResult.hpp"

#include "shared/app/FailureText.hpp"
#include "shared/app/Tarnwick.hpp"

#include <stdexcept>

namespace twn::shared::app {

std::string toString(const StartResult& result) {
    if (const auto* ready = std::get_if<start_result::Ready>(&result)) {
        // A Ready holding no facade is written out rather than dereferenced.
        if (!ready->app) return "Ready(app=null)";
        return "Ready(app=Tarnwick(deviceId=" + ready->app->deviceId().hex() + "))";
    }
    return "NoIdentity(cause=" + failureText(std::get<start_result::NoIdentity>(result).cause) + ")";
}

}  // namespace twn::shared::app
