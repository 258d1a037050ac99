#pragma once
// An open question whether to send to a device not yet confirmed for sending, as the interface
// holds it: a plain value, answered through the engine by its id. Two questions are the same
// question when their ids are.

#include "shared/trust/DevicePresentation.hpp"

#include <cstdint>

namespace twn::shared::desktop {

struct SendQuestion {
    std::uint64_t id = 0;
    trust::DevicePresentation device;

    friend bool operator==(const SendQuestion& a, const SendQuestion& b) { return a.id == b.id; }
};

}  // namespace twn::shared::desktop
