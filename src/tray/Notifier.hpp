#pragma once
// The tray program's answer to the model's events: received text goes to the clipboard, received
// files are shown in the file manager when the user wants that, and each event gets its notice, in
// the order of the events: news of transfers only when the user wants it, a send that could not
// start always. A phone notification's icon is decoded off the Qt thread.

#include "tray/Notifications.hpp"
#include "tray/Reveal.hpp"
#include "ui/model/AppEvents.hpp"

#include <QImage>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twn::tray {

class DesktopChoices;

class Notifier final : public ui::AppEvents {
public:
    /// The longest Base64 icon a phone notification may carry; a longer one is not decoded.
    static constexpr std::size_t MAX_ICON_TEXT_LENGTH = 200'000;
    /// Each side of the icon the server is given, at most.
    static constexpr int MAX_ICON_SIDE = 256;
    /// Each side of the picture a peer's icon may declare: past it the icon is not decoded, so a
    /// small file cannot make the decoder allocate gigabytes.
    static constexpr int MAX_ICON_SOURCE_SIDE = 4096;
    /// What the decoder may allocate for one icon, in megabytes.
    static constexpr int ICON_ALLOCATION_LIMIT_MB = 64;

    /// Decodes a phone notification's icon; any thread.
    using DecodeIcon = std::function<std::optional<QImage>(const std::optional<std::string>& icon)>;

    /// Limits the decoder's allocations for the whole process (see iconImage). Reads the user's
    /// preferences from `preferences`, which outlives the notifier.
    Notifier(Notifications& notifications, Reveal& reveal, const DesktopChoices& preferences,
             DecodeIcon decodeIcon = &Notifier::iconImage, QObject* parent = nullptr);

    void receivedText(const std::string& text, const std::string& deviceName) override;
    void receivedNotification(const core::protocol::message::NotificationPayload& notification,
                              const std::string& deviceName) override;
    void transferEnded(const shared::app::EndedTransfer& ended, const std::vector<std::string>& storedPaths) override;
    void sendFailed(const std::string& message, const std::string& deviceName) override;

    /// The icon of a phone notification, scaled to MAX_ICON_SIDE; none when it is missing, too long,
    /// not strict standard Base64, not an image or too large. Any thread, once a Notifier was made.
    [[nodiscard]] static std::optional<QImage> iconImage(const std::optional<std::string>& icon);
    /// The notice for an ended transfer, if it gets one.
    [[nodiscard]] static std::optional<Notice> transferNotice(const shared::app::EndedTransfer& ended,
                                                              const std::vector<std::string>& storedPaths);

private:
    /// Posts `notice` once the notices before it are posted.
    void tell(Notice notice);
    void postReady();

    Notifications& notifications_;
    Reveal& reveal_;
    const DesktopChoices& preferences_;
    DecodeIcon decodeIcon_;
    /// The notices not posted yet, in order: the first waits for its icon, the others for it.
    std::deque<std::shared_ptr<std::optional<Notice>>> waiting_;
};

}  // namespace twn::tray
