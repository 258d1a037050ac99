#include "shared/app/StartResult.hpp"

#include "shared/app/Tarnwick.hpp"

#include <stdexcept>

namespace twn::shared::app {

namespace {

std::string messageOf(const std::exception_ptr& failure) {
    if (!failure) return "null";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

std::string toString(const StartResult& result) {
    if (const auto* ready = std::get_if<start_result::Ready>(&result)) {
        if (!ready->app) return "Ready(app=null)";
        return "Ready(app=Tarnwick(deviceId=" + ready->app->deviceId().hex() + "))";
    }
    return "NoIdentity(cause=" + messageOf(std::get<start_result::NoIdentity>(result).cause) + ")";
}

}  // namespace twn::shared::app
