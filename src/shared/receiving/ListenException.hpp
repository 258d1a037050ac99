#pragma once
// No listening socket could be opened.

#include <exception>
#include <stdexcept>
#include <string>

namespace twn::shared::receiving {

class ListenException : public std::runtime_error {
public:
    explicit ListenException(const std::string& message = "cannot listen", std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}

    /// The failure that led to this one, or null.
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

}  // namespace twn::shared::receiving
