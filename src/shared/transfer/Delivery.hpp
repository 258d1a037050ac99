#pragma once
// What the user interface does with received items that are not files: text goes to the
// clipboard, phone notifications to the desktop's notifications. Called only by the store step of
// an item, in item order within a transfer; the transfer completes only after its calls have
// returned, and a failure fails the store of that item. The wait has no time limit but is
// cancellable: a transfer cancelled meanwhile ends at once, and the interface still finishes the
// call later (so an implementation awaits something the interface owns, such as a shared OneShot).

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/NotificationPayload.hpp"

#include <string>

#include <asio/awaitable.hpp>

namespace twn::shared::transfer {

class Delivery {
public:
    virtual ~Delivery() = default;

    /// A received phone notification, already parsed and cleaned.
    [[nodiscard]] virtual asio::awaitable<void> notification(
        core::protocol::DeviceId sender, core::protocol::message::NotificationPayload notification) = 0;
    /// A received text (well-formed UTF-8).
    [[nodiscard]] virtual asio::awaitable<void> text(core::protocol::DeviceId sender, std::string text) = 0;
};

}  // namespace twn::shared::transfer
