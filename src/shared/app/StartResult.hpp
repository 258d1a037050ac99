#pragma once
// How a start of the engine ended: the running facade, or no facade because this device has no
// identity to speak with (its secret store failed, or holds no usable key).

#include <exception>
#include <memory>
#include <string>
#include <variant>

namespace twn::shared::app {

class Tarnwick;

namespace start_result {
struct Ready {
    std::shared_ptr<Tarnwick> app;
};
struct NoIdentity {
    /// Why the identity is unavailable; null when the store gave no failure (no usable key).
    std::exception_ptr cause;
};
}  // namespace start_result

using StartResult = std::variant<start_result::Ready, start_result::NoIdentity>;

/// "Ready(app=Tarnwick(deviceId=<32 hex>))" or "NoIdentity(cause=<message or null>)".
[[nodiscard]] std::string toString(const StartResult& result);

}  // namespace twn::shared::app
