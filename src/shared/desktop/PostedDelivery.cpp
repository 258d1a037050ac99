#include "shared/desktop/PostedDelivery.hpp"

#include "core/async/Signal.hpp"

#include <memory>
#include <utility>

namespace twn::shared::desktop {

namespace {

/// Runs `handle` through `post` and waits until it has run; the signal is the interface's, so a
/// cancelled wait leaves nothing behind that the interface could still reach.
asio::awaitable<void> handedOver(const Post& post, std::function<void()> handle) {
    auto handled = std::make_shared<core::async::Signal>();
    post([handled, handle = std::move(handle)] {
        if (handle) handle();
        handled->complete();
    });
    co_await handled->wait();
}

}  // namespace

asio::awaitable<void> PostedDelivery::text(core::protocol::DeviceId sender, std::string text) {
    std::function<void()> handle;
    if (handlers_.text) {
        handle = [on = handlers_.text, sender = std::move(sender), text = std::move(text)]() mutable {
            on(std::move(sender), std::move(text));
        };
    }
    co_await handedOver(post_, std::move(handle));
}

asio::awaitable<void> PostedDelivery::notification(core::protocol::DeviceId sender,
                                                   core::protocol::message::NotificationPayload notification) {
    std::function<void()> handle;
    if (handlers_.notification) {
        handle = [on = handlers_.notification, sender = std::move(sender),
                  notification = std::move(notification)]() mutable { on(std::move(sender), std::move(notification)); };
    }
    co_await handedOver(post_, std::move(handle));
}

}  // namespace twn::shared::desktop
