#pragma once
// The failure of every DNS-SD operation. Its message ends with the DNS-SD error code in decimal, so
// callers' retry loops can tell it from any other failure.

#include <exception>
#include <stdexcept>
#include <string>

namespace twn::core::discovery {

class DiscoveryException : public std::runtime_error {
public:
    explicit DiscoveryException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}

    /// "DNS-SD error N": an operation could not be started.
    [[nodiscard]] static DiscoveryException startFailed(int code);
    /// "browsing stopped (DNS-SD error N)": a running browse reported an error.
    [[nodiscard]] static DiscoveryException browsingStopped(int code);
    /// "the advertisement was withdrawn (DNS-SD error N)": a registration reported an error.
    [[nodiscard]] static DiscoveryException withdrawn(int code);

    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

}  // namespace twn::core::discovery
