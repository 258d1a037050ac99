#pragma once
// Which way a transfer in the history went.

#include <string_view>

namespace twn::shared::history {

enum class Direction { Sent, Received };

[[nodiscard]] constexpr std::string_view toString(Direction direction) noexcept {
    return direction == Direction::Sent ? "Sent" : "Received";
}

}  // namespace twn::shared::history
