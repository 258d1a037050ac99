#pragma once
// The failure by which an item's source says it can no longer be read as it was offered (gone,
// shorter, unreadable). The sender treats it as a changed source; anything else a source throws
// passes out of the conversation unchanged.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace twn::core::sender {

class SourceException : public std::runtime_error {
public:
    explicit SourceException(std::optional<std::string> message = std::nullopt, std::exception_ptr cause = nullptr);

    /// The message given at construction, or none (`what` is then empty).
    [[nodiscard]] const std::optional<std::string>& message() const noexcept { return message_; }
    /// The failure that led to this one, or null.
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::optional<std::string> message_;
    std::exception_ptr cause_;
};

}  // namespace twn::core::sender
