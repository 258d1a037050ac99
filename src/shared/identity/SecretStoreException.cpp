#include "shared/identity/SecretStoreException.hpp"

#include <utility>

namespace twn::shared::identity {

SecretStoreException::SecretStoreException(const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), cause_(std::move(cause)) {}

}  // namespace twn::shared::identity
