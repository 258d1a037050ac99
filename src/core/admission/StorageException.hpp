#pragma once
// Storing received items failed; a receiving conversation that meets it after accepting ends
// with Error "storage".

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace twn::core::admission {

class StorageException : public std::runtime_error {
public:
    explicit StorageException(std::optional<std::string> message = std::nullopt, std::exception_ptr cause = nullptr);

    /// Whether a message was given (`what()` is empty otherwise).
    [[nodiscard]] bool hasMessage() const noexcept { return hasMessage_; }
    /// The failure that led to this one, or null.
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    bool hasMessage_;
    std::exception_ptr cause_;
};

}  // namespace twn::core::admission
