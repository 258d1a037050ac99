#pragma once
// The core's delivery of received text and phone notifications, handed to the interface through its
// post: the interface's handler runs on its own thread and the core's call ends once it has run, or
// once the handler is gone (the interface no longer takes anything). The interface implements no
// core interface and holds nothing of the core.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/NotificationPayload.hpp"
#include "shared/desktop/CoreDoor.hpp"
#include "shared/transfer/Delivery.hpp"

#include <functional>
#include <string>

namespace twn::shared::desktop {

class PostedDelivery final : public transfer::Delivery {
public:
    /// What the interface does with each received item, on the thread `post` runs things on.
    struct Handlers {
        std::function<void(core::protocol::DeviceId sender, std::string text)> text;
        std::function<void(core::protocol::DeviceId sender, core::protocol::message::NotificationPayload notification)>
            notification;
    };

    PostedDelivery(Post post, Handlers handlers) : post_(std::move(post)), handlers_(std::move(handlers)) {}

    asio::awaitable<void> text(core::protocol::DeviceId sender, std::string text) override;
    asio::awaitable<void> notification(core::protocol::DeviceId sender,
                                       core::protocol::message::NotificationPayload notification) override;

private:
    Post post_;
    Handlers handlers_;
};

}  // namespace twn::shared::desktop
