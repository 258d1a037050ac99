/*
 * Recognises, passes on and creates cancellations, each a system_error carrying Asio's
 * operation_aborted.
 */
#include "core/async/Cancellation.hpp"

#include <system_error>

#include <asio/error.hpp>

namespace twn::core::async {

bool isCancellation(const std::exception_ptr& failure) noexcept {
    if (!failure) return false;
    // An exception_ptr can only be inspected by rethrowing it; a system_error with another code,
    // or any other type, counts as no cancellation.
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

void rethrowIfCancellation(const std::exception_ptr& failure) {
    if (isCancellation(failure)) std::rethrow_exception(failure);
}

void rethrowIfCancellation() {
    rethrowIfCancellation(std::current_exception());
}

std::exception_ptr makeCancellation() {
    return std::make_exception_ptr(std::system_error(asio::error::operation_aborted, "cancelled"));
}

}  // namespace twn::core::async
