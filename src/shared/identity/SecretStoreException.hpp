#pragma once
// A secret store could not be read or written.

#include <exception>
#include <stdexcept>
#include <string>

namespace twn::shared::identity {

class SecretStoreException : public std::runtime_error {
public:
    explicit SecretStoreException(const std::string& message, std::exception_ptr cause = nullptr);

    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

}  // namespace twn::shared::identity
