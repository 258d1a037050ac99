/*
 * Builds store failures that carry a kind and an optional cause, and maps a captured failure back
 * to its kind.
 */
#include "shared/identity/SecretStoreException.hpp"

#include <utility>

namespace twn::shared::identity {

// With no kind given, the failure is of kind Failed.
SecretStoreException::SecretStoreException(const std::string& message, std::exception_ptr cause)
    : SecretStoreException(Kind::Failed, message, std::move(cause)) {}

SecretStoreException::SecretStoreException(Kind kind, const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), kind_(kind), cause_(std::move(cause)) {}

SecretStoreException::Kind SecretStoreException::kindOf(const std::exception_ptr& failure) {
    // A null pointer means nothing was thrown, which is the case where the store held something
    // other than a key.
    if (!failure) return Kind::NotAKey;
    try {
        std::rethrow_exception(failure);
    } catch (const SecretStoreException& e) {
        return e.kind();
    } catch (...) {
        return Kind::Failed;
    }
}

}  // namespace twn::shared::identity
