#pragma once
// What the receiving loop is doing, as the user interface shows it.

#include <cstdint>
#include <string>
#include <variant>

namespace twn::shared::receiving {

/// Not receiving.
struct Off {
    friend bool operator==(const Off&, const Off&) = default;
};
/// A listening socket is open on `port`; `advertised` while an advertisement of the current name
/// is running or being started.
struct On {
    std::int32_t port = 0;
    bool advertised = false;
    friend bool operator==(const On&, const On&) = default;
};
/// No listening socket could be opened, or the last one ended; another attempt follows after a pause.
struct CannotListen {
    friend bool operator==(const CannotListen&, const CannotListen&) = default;
};

using ReceivingState = std::variant<Off, On, CannotListen>;

/// "Off", "On(port=5000, advertised=true)", "CannotListen".
[[nodiscard]] std::string toString(const ReceivingState& state);

}  // namespace twn::shared::receiving
