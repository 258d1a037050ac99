#pragma once
// What the user wants of receiving, as the application derives it from the settings: whether to
// receive, and under which name to be seen.

#include <cstddef>
#include <functional>
#include <string>

namespace twn::shared::receiving {

struct ReceivingWish {
    bool enabled = false;
    std::string deviceName;

    friend bool operator==(const ReceivingWish&, const ReceivingWish&) = default;
};

/// "ReceivingWish(enabled=true, deviceName=Name)".
[[nodiscard]] std::string toString(const ReceivingWish& wish);

}  // namespace twn::shared::receiving

template <>
struct std::hash<twn::shared::receiving::ReceivingWish> {
    std::size_t operator()(const twn::shared::receiving::ReceivingWish& wish) const noexcept;
};
