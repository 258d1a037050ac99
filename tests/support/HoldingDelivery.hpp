#pragma once
// A `Delivery` as a slow user interface answers it: while held, each call waits (without a time
// limit, but cancellable on the caller's side) until the test lets the interface go on. It records
// what it delivered and how many calls it was given.

#include "core/async/Signal.hpp"
#include "shared/transfer/Delivery.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace twn::test {

class HoldingDelivery final : public shared::transfer::Delivery {
public:
    /// Calls from now on wait until `release`.
    void hold() { held_ = true; }
    /// The interface answers every waiting call and every later one at once.
    void release() { (void)released_.complete(); }

    asio::awaitable<void> notification(core::protocol::DeviceId,
                                       core::protocol::message::NotificationPayload) override {
        ++calls_;
        if (held_) co_await released_.wait();
    }

    asio::awaitable<void> text(core::protocol::DeviceId, std::string text) override {
        ++calls_;
        if (held_) co_await released_.wait();
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }

    [[nodiscard]] int calls() const { return calls_; }
    [[nodiscard]] std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::atomic<bool> held_ = false;
    std::atomic<int> calls_ = 0;
    core::async::Signal released_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace twn::test
