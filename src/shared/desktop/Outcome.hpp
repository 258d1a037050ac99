#pragma once
// How an asynchronous call of the entry object ends, as its completion callback receives it: the
// result, or the failure that ended the call (a cancellation among them).

#include "core/async/Cancellation.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace twn::shared::desktop {

template <class T>
class Outcome;

/// Runs a completion (or a watched value) where the interface wants it, later, in the order given.
using Post = std::function<void(std::function<void()>)>;
template <class T>
using Completion = std::function<void(Outcome<T>)>;

template <class T>
class Outcome {
public:
    [[nodiscard]] static Outcome success(T value) { return Outcome(std::move(value), nullptr); }
    /// `failure` must not be null.
    [[nodiscard]] static Outcome failed(std::exception_ptr failure) {
        if (!failure) throw std::invalid_argument("a failed outcome needs its failure");
        return Outcome(std::nullopt, std::move(failure));
    }
    /// Ended by a cancel, as every call is once the core has closed.
    [[nodiscard]] static Outcome cancelled() { return failed(core::async::makeCancellation()); }

    [[nodiscard]] bool succeeded() const noexcept { return failure_ == nullptr; }
    /// Whether the call ended by a cancel (the core closed), which is no failure to tell anyone.
    [[nodiscard]] bool wasCancelled() const { return core::async::isCancellation(failure_); }
    /// The failure, or null after a success.
    [[nodiscard]] const std::exception_ptr& failure() const noexcept { return failure_; }
    /// The result, or the failure rethrown.
    [[nodiscard]] const T& value() const {
        if (failure_) std::rethrow_exception(failure_);
        return *value_;
    }

private:
    Outcome(std::optional<T> value, std::exception_ptr failure)
        : value_(std::move(value)), failure_(std::move(failure)) {}

    std::optional<T> value_;
    std::exception_ptr failure_;
};

template <>
class Outcome<void> {
public:
    [[nodiscard]] static Outcome success() { return Outcome(nullptr); }
    /// `failure` must not be null.
    [[nodiscard]] static Outcome failed(std::exception_ptr failure) {
        if (!failure) throw std::invalid_argument("a failed outcome needs its failure");
        return Outcome(std::move(failure));
    }
    [[nodiscard]] static Outcome cancelled() { return failed(core::async::makeCancellation()); }

    [[nodiscard]] bool succeeded() const noexcept { return failure_ == nullptr; }
    [[nodiscard]] bool wasCancelled() const { return core::async::isCancellation(failure_); }
    [[nodiscard]] const std::exception_ptr& failure() const noexcept { return failure_; }
    /// Nothing, or the failure rethrown.
    void value() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    explicit Outcome(std::exception_ptr failure) : failure_(std::move(failure)) {}

    std::exception_ptr failure_;
};

}  // namespace twn::shared::desktop
