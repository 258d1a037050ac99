#pragma once
// Shows files in the file manager: selected in a window of the one that answers FileManager1 on the
// session bus, else their folder opened by the desktop's default handler. Never waits for either.

#include "tray/Notifications.hpp"
#include "ui/launch/SystemLog.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace twn::tray {

class Reveal final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* SERVICE = "org.freedesktop.FileManager1";
    static constexpr const char* OBJECT_PATH = "/org/freedesktop/FileManager1";
    static constexpr const char* INTERFACE = "org.freedesktop.FileManager1";
    /// Opens a folder with the desktop's default handler; fails when it finds none.
    static constexpr const char* OPENER = "xdg-open";
    /// The opener's status when it found no program for folders; any other failure is the program's.
    static constexpr int OPENER_FOUND_NONE = 3;
    static constexpr const char* CANNOT_SHOW_TITLE = "Tarnwick cannot show the folder";
    static constexpr const char* CANNOT_SHOW_BODY =
        "No program to show folders is set up on this computer. The file is in ";
    static constexpr const char* PROGRAM_FAILED_BODY =
        "The program set up to show folders on this computer failed. The file is in ";

    /// Why a folder could not be shown.
    enum class Trouble {
        /// Nothing is set up to show folders (or the opener itself is missing).
        NoProgram,
        /// A program is set up, and it failed.
        ProgramFailed,
    };

    /// `opener` is run with a folder's URL where no FileManager1 service answers.
    explicit Reveal(QDBusConnection bus, ui::SystemLog& log, QString opener = QString::fromLatin1(OPENER),
                    QObject* parent = nullptr);

    /// The notice that says why `folder` could not be shown.
    [[nodiscard]] static Notice cannotShowNotice(const QString& folder, Trouble trouble);

    /// Called on the Qt thread with a folder that nothing could show, and why; nothing is told until set.
    void setOnCannotShow(std::function<void(const QString& folder, Trouble trouble)> cannotShow);

    /// Selects `paths` (absolute) in one window; without a FileManager1 service opens the first
    /// one's folder. Files that have gone since are still asked for: the file manager says so.
    void show(const QStringList& paths);

private:
    void openFolder(const QString& folder, const QString& why);
    void cannotShow(const QString& folder, Trouble trouble, const QString& why);

    QDBusConnection bus_;
    ui::SystemLog& log_;
    QString opener_;
    std::function<void(const QString&, Trouble)> cannotShow_;
};

}  // namespace twn::tray
