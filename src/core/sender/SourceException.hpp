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
    /// Whether the source is no longer what was offered, or still there but refused to this process
    /// (its permissions changed): the user mends the two differently.
    enum class Kind { Changed, Unreadable };

    explicit SourceException(std::optional<std::string> message = std::nullopt, std::exception_ptr cause = nullptr,
                             Kind kind = Kind::Changed);

    /// The message given at construction, or none (`what` is then empty).
    [[nodiscard]] const std::optional<std::string>& message() const noexcept { return message_; }
    /// The failure that led to this one, or null.
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }
    [[nodiscard]] Kind kind() const noexcept { return kind_; }

private:
    std::optional<std::string> message_;
    std::exception_ptr cause_;
    Kind kind_;
};

}  // namespace twn::core::sender
