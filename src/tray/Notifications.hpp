#pragma once
// The desktop's notices through the freedesktop notification server on the session bus: posts a
// notice without ever waiting for the server, and reports a click on a notice that names a file.
// A server that is missing, slow or failing costs the notice and one log line, nothing else.

#include "ui/launch/SystemLog.hpp"

#include <QDBusConnection>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QDBusPendingCallWatcher;

namespace twn::tray {

/// What one notice says; the strings are UTF-8 as the model gives them.
struct Notice {
    std::string title{};
    std::optional<std::string> subtitle{};
    std::string body{};
    /// A received file; a click on the notice reveals it.
    std::optional<std::string> path{};
    std::optional<QImage> icon{};
};

class Notifications final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* SERVICE = "org.freedesktop.Notifications";
    static constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
    static constexpr const char* INTERFACE = "org.freedesktop.Notifications";
    static constexpr const char* APP_NAME = "Tarnwick";
    static constexpr const char* DESKTOP_ENTRY = "tarnwick";
    static constexpr const char* SOUND_NAME = "message-new-instant";
    static constexpr const char* DEFAULT_ACTION = "default";
    static constexpr const char* SHOW_IN_FOLDER_ACTION = "show-in-folder";
    static constexpr const char* SHOW_IN_FOLDER_LABEL = "Show in Folder";
    /// Peer text can be 100 KB or more; a notice bubble shows a few lines, and a server given a
    /// whole document may stall or draw off screen. Counted in UTF-16 units, cut with an ellipsis.
    static constexpr qsizetype MAX_SUMMARY_LENGTH = 200;
    static constexpr qsizetype MAX_BODY_LENGTH = 1000;
    /// Notices kept while the server has not said whether it reads markup; beyond it the oldest
    /// goes (a server that slow shows a burst of old news late, if at all).
    static constexpr std::size_t MAX_HELD = 16;
    /// Shown notices whose file a click reveals; beyond it the oldest is forgotten (a server need
    /// not say when it closes a notice, and some never do).
    static constexpr qsizetype MAX_SHOWN_PATHS = 64;

    /// Over `bus` (the session bus in the program); failures are written to `log`.
    explicit Notifications(QDBusConnection bus, ui::SystemLog& log, QObject* parent = nullptr);
    ~Notifications() override;

    /// How many notices wait for the server's capabilities, and how many shown ones name a file.
    [[nodiscard]] std::size_t heldCount() const { return held_.size(); }
    [[nodiscard]] qsizetype shownPathCount() const { return paths_.size(); }
    /// The notice `id` was shown and its file is remembered for a click.
    [[nodiscard]] bool remembersPathOf(uint id) const { return paths_.contains(id); }

    /// Called with the path of a notice the user clicked; does nothing until set.
    void setOnOpen(std::function<void(const QString&)> onOpen);

    /// Sends the notice and returns at once; the server's answer arrives later on the Qt thread.
    void post(const Notice& notice);

    /// The notice as the server is given it: the title cut to one plain line, the subtitle as the
    /// first body line, control characters dropped, cut, and XML-escaped when the server reads
    /// markup in bodies.
    [[nodiscard]] static QString summaryText(const Notice& notice);
    [[nodiscard]] static QString bodyText(const Notice& notice, bool serverReadsMarkup);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void askCapabilities();
    void send(const Notice& notice);
    void forgetShown(uint id);

    QDBusConnection bus_;
    ui::SystemLog& log_;
    std::function<void(const QString&)> onOpen_;
    /// None until the server answered GetCapabilities (an error counts as an answer without markup).
    std::optional<bool> bodyMarkup_;
    /// Notices posted before that answer, sent when it arrives so each is escaped correctly.
    std::vector<Notice> held_;
    /// The shown notices that name a file, by the server's id, until the server closes them.
    QHash<uint, QString> paths_;
    /// The ids of `paths_` by the order their notices were posted: the server's answers can come back
    /// in another order, and the oldest notice is the one forgotten first.
    std::map<std::uint64_t, uint> shown_;
    std::uint64_t posted_ = 0;
};

}  // namespace twn::tray
