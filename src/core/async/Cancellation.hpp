#pragma once
// Cancellation is Asio's operation_aborted. Every catch-all passes it on before handling anything
// else, so a cancelled task never carries on as if it had merely failed.

#include <exception>

namespace twn::core::async {

/// True when `failure` is a cancellation (a system_error carrying asio::error::operation_aborted).
[[nodiscard]] bool isCancellation(const std::exception_ptr& failure) noexcept;

/// Rethrows `failure` when it is a cancellation; does nothing otherwise (nor for a null pointer).
void rethrowIfCancellation(const std::exception_ptr& failure);

/// Inside a catch block: rethrows the exception being handled when it is a cancellation.
void rethrowIfCancellation();

/// A fresh cancellation, as thrown by an aborted wait.
[[nodiscard]] std::exception_ptr makeCancellation();

}  // namespace twn::core::async
