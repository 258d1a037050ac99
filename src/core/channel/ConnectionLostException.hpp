#pragma once
// The failure that tells that a byte stream ended or failed, or that a channel is closed.

#include <exception>
#include <stdexcept>
#include <string>

namespace twn::core::channel {

class ConnectionLostException : public std::runtime_error {
public:
    explicit ConnectionLostException(const std::string& message, std::exception_ptr cause = nullptr);

    /// The failure that led to this one, or null (the network connections never give one).
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

}  // namespace twn::core::channel
