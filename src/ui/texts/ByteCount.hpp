#pragma once
// Sizes as the interface shows them, in English: decimal units (1 kB = 1000 bytes) and at most three
// significant digits, as file managers show them.

#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

namespace twn::ui {

class ByteCount {
public:
    /// The units above bytes, each 1000 times the one before; an int64 count stays below 10 EB.
    static constexpr std::array<std::string_view, 6> UNITS = {"kB", "MB", "GB", "TB", "PB", "EB"};

    ByteCount() = delete;

    /// "0 bytes", "1 byte", "999 bytes"; from 1000 on, the largest unit the count reaches, in whole
    /// units from 100 on ("123 MB") and with one decimal below, left out when it is 0 ("12.3 MB",
    /// "7 MB"). Halves round up, and a count that rounds to 1000 of a unit is 1 of the next (999 500
    /// bytes are "1 MB"). Throws std::invalid_argument for a negative count: no size is negative, so
    /// one is the caller's fault, never something to show.
    [[nodiscard]] static QString text(std::int64_t bytes);
};

}  // namespace twn::ui
