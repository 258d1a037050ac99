#pragma once
// What the user interface does with received items that are not files: text goes to the
// clipboard, phone notifications to the desktop's notifications. The caller waits until each call
// has returned; a failure fails the store of that item.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/NotificationPayload.hpp"

#include <string>

#include <asio/awaitable.hpp>

namespace twn::shared::app {

class Delivery {
public:
    virtual ~Delivery() = default;

    /// A received phone notification, already parsed and cleaned.
    [[nodiscard]] virtual asio::awaitable<void> notification(core::protocol::DeviceId sender,
                                                             core::protocol::message::NotificationPayload notification) = 0;
    /// A received text (well-formed UTF-8).
    [[nodiscard]] virtual asio::awaitable<void> text(core::protocol::DeviceId sender, std::string text) = 0;
};

}  // namespace twn::shared::app
