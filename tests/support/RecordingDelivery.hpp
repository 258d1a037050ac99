/*
 * Both handlers check for an injected failure first, then append under the mutex; the getters
 * return copies, so a test can inspect them while calls continue.
 */
#pragma once
// A `Delivery` that records what it is handed, in order, and can be told to fail.

#include "shared/transfer/Delivery.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace twn::test {

class RecordingDelivery final : public shared::transfer::Delivery {
public:
    struct Text {
        core::protocol::DeviceId sender;
        std::string text;
    };
    struct Notification {
        core::protocol::DeviceId sender;
        core::protocol::message::NotificationPayload notification;
    };

    asio::awaitable<void> notification(core::protocol::DeviceId sender,
                                       core::protocol::message::NotificationPayload notification) override {
        // The failure check and the append take the lock separately, so a failWith between the two
        // does not stop this record.
        failIfAsked();
        std::lock_guard lock(mutex_);
        notifications_.push_back({std::move(sender), std::move(notification)});
        co_return;
    }

    asio::awaitable<void> text(core::protocol::DeviceId sender, std::string text) override {
        failIfAsked();
        std::lock_guard lock(mutex_);
        texts_.push_back({std::move(sender), std::move(text)});
        co_return;
    }

    /// Every later call fails with std::runtime_error(message) and records nothing.
    void failWith(std::string message) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }

    // Returns a copy taken under the lock, not a view of the live vector.
    [[nodiscard]] std::vector<Text> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    [[nodiscard]] std::vector<Notification> notifications() const {
        std::lock_guard lock(mutex_);
        return notifications_;
    }

private:
    void failIfAsked() {
        std::lock_guard lock(mutex_);
        if (failure_) throw std::runtime_error(*failure_);
    }

    mutable std::mutex mutex_;
    std::vector<Text> texts_;
    std::vector<Notification> notifications_;
    std::optional<std::string> failure_;
};

}  // namespace twn::test
