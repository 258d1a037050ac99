#pragma once
// What the app model tells its owner on the Qt thread, beyond the properties the views read: text
// and phone notifications that arrived, each transfer that ended (with the files stored for it),
// and sends that could not start. The application's notices and the share session implement it;
// the model holds it weakly, so it never keeps its owner alive.

#include "core/protocol/message/NotificationPayload.hpp"
#include "shared/app/EndedTransfer.hpp"

#include <QObject>

#include <string>
#include <vector>

namespace twn::ui {

class AppEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AppEvents() override;

    /// Text a device sent; `deviceName` is how this user knows it, or "Unknown device".
    virtual void receivedText(const std::string& text, const std::string& deviceName) = 0;
    /// A phone's notification, already cleaned by the core.
    virtual void receivedNotification(const core::protocol::message::NotificationPayload& notification,
                                      const std::string& deviceName) = 0;
    /// Once for every transfer that ended; `storedPaths` are the files placed for it, possibly none.
    virtual void transferEnded(const shared::app::EndedTransfer& ended,
                               const std::vector<std::string>& storedPaths) = 0;
    /// A send that could not start (so no transfer and no later end exists for it).
    virtual void sendFailed(const std::string& message, const std::string& deviceName) = 0;
};

}  // namespace twn::ui
