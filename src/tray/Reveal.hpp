#pragma once
// Shows files in the file manager: selected in a window of the one that answers FileManager1 on the
// session bus, else their folder opened by the desktop's default handler. Never waits for either.

#include "ui/launch/SystemLog.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace twn::tray {

class Reveal final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* SERVICE = "org.freedesktop.FileManager1";
    static constexpr const char* OBJECT_PATH = "/org/freedesktop/FileManager1";
    static constexpr const char* INTERFACE = "org.freedesktop.FileManager1";

    explicit Reveal(QDBusConnection bus, ui::SystemLog& log, QObject* parent = nullptr);

    /// Selects `paths` (absolute) in one window; without a FileManager1 service opens the first
    /// one's folder. Files that have gone since are still asked for: the file manager says so.
    void show(const QStringList& paths);

private:
    QDBusConnection bus_;
    ui::SystemLog& log_;
};

}  // namespace twn::tray
