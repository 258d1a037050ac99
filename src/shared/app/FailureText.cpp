#include "shared/app/FailureText.hpp"

namespace twn::shared::app {

// An exception_ptr can only be inspected by rethrowing it; the catch order picks a standard
// message before the catch-all.
std::string failureText(const std::exception_ptr& failure) {
    if (!failure) return "null";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace twn::shared::app
