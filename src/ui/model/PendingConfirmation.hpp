#pragma once
// One open question whether to send to a device, as the question panel and the share window show
// it: a plain value, answered through the engine by its id. Two questions about the same device are
// two questions: the model keeps them by identity.

#include "shared/trust/DevicePresentation.hpp"

#include <chrono>
#include <cstdint>

namespace twn::ui {

struct PendingConfirmation {
    /// How the device is shown, as the core gave it.
    shared::trust::DevicePresentation device;
    /// When the core asked.
    std::chrono::system_clock::time_point asked;
    /// The question's id, by which the engine takes the answer.
    std::uint64_t id = 0;
};

}  // namespace twn::ui
