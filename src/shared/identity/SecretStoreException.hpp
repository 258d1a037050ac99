#pragma once
// A secret store could not be read or written.

#include "shared/identity/SecretPlace.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace twn::shared::identity {

class SecretStoreException : public std::runtime_error {
public:
    using Kind = SecretTrouble;

    explicit SecretStoreException(const std::string& message, std::exception_ptr cause = nullptr);
    SecretStoreException(Kind kind, const std::string& message, std::exception_ptr cause = nullptr);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

    /// The kind of `failure`, the cause of a start without identity: a store's own kind; NotAKey
    /// when there is none (the store held something else than a key); Failed for anything else.
    [[nodiscard]] static Kind kindOf(const std::exception_ptr& failure);

private:
    Kind kind_ = Kind::Failed;
    std::exception_ptr cause_;
};

}  // namespace twn::shared::identity
