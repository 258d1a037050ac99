#pragma once
// A failure as one line of text, for the log and for messages that name their cause.

#include <exception>
#include <string>

namespace twn::shared::app {

/// The exception's own message; "unknown failure" for anything else thrown, "null" for none.
[[nodiscard]] std::string failureText(const std::exception_ptr& failure);

}  // namespace twn::shared::app
