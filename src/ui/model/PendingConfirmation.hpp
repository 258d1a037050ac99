#pragma once
// One open question whether to send to a device, as the question panel and the share window show
// it. Two questions about the same device are two questions: the model keeps them by identity.

#include "shared/trust/DevicePresentation.hpp"

#include <chrono>
#include <functional>

namespace twn::ui {

struct PendingConfirmation {
    /// How the device is shown, as the core gave it.
    shared::trust::DevicePresentation device;
    /// When the core asked.
    std::chrono::system_clock::time_point asked;
    /// Hands the answer to the core's waiting question; cleared after its one use.
    std::function<void(bool)> answer;
};

}  // namespace twn::ui
