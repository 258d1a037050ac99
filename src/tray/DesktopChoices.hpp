#pragma once
// What the user chose that lives outside the core, as the tray shows it: the two preferences,
// whether Tarnwick opens at login and whether the file manager offers "Send with Tarnwick". The
// views and the notices read the values kept here, never the disk. They are read once at the start,
// then off the Qt thread whenever a file or folder they come from changes (the user may edit or
// remove them by hand, or another program may) and after each change made here. Changes are written
// off the Qt thread, one at a time in the order asked, and each reports its failure in words for
// the user.

#include "tray/FileManagerIntegration.hpp"
#include "ui/launch/Preferences.hpp"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

namespace twn::tray {

struct DesktopChoicesOptions {
    /// ui::Preferences::defaultPath() when empty.
    QString preferencesPath;
    /// ui::Autostart::defaultFolder() when empty.
    QString autostartFolder;
    /// What the autostart entry starts; this program when empty.
    QString executablePath;
    /// Reads and writes the file manager's entries; used off the Qt thread, as a copy.
    FileManagerIntegration fileManager{FileManagerIntegration::Options{}};
};

class DesktopChoices : public QObject {
    Q_OBJECT
public:
    using Options = DesktopChoicesOptions;
    /// How a change ended: told on the Qt thread, with an empty text when it was made and otherwise
    /// what failed.
    using Done = std::function<void(const QString& failure)>;

    /// How long the disk must be quiet after a change before it is read: a save is often several
    /// steps (a temporary file, a rename).
    static constexpr int SETTLE_MILLIS = 150;

    /// Reads everything once, here, and then watches it.
    explicit DesktopChoices(Options options, QObject* parent = nullptr);
    ~DesktopChoices() override;

    DesktopChoices(const DesktopChoices&) = delete;
    DesktopChoices& operator=(const DesktopChoices&) = delete;

    [[nodiscard]] bool notifyAboutTransfers() const { return state_.preferences.notifyAboutTransfers; }
    [[nodiscard]] bool showReceivedInFileManager() const { return state_.preferences.showReceivedInFileManager; }
    [[nodiscard]] bool opensAtLogin() const { return state_.opensAtLogin; }
    /// Our entry is in the file manager the user uses (see FileManagerIntegration::isInstalled).
    [[nodiscard]] bool inFileManager() const { return state_.inFileManager; }

    void setNotifyAboutTransfers(bool on, Done done = {});
    void setShowReceivedInFileManager(bool on, Done done = {});
    /// Writes or removes the autostart entry.
    void setOpensAtLogin(bool on, Done done = {});
    /// Writes the file manager's entries.
    void addToFileManager(Done done = {});
    /// The file manager the user opens folders with, as `xdg-mime` names it, from now on.
    void setDefaultFileManager(const QString& desktopId);
    /// Reads everything again, off the Qt thread, unless a reading is already waiting to run.
    void refresh();

Q_SIGNALS:
    /// A value changed.
    void changed();

private:
    struct State {
        ui::Preferences::Values preferences;
        bool opensAtLogin = false;
        bool inFileManager = false;
        friend bool operator==(const State&, const State&) = default;
    };
    /// What one reading found, and where to look for the next change.
    struct Reading {
        State state;
        QStringList watched;
    };
    /// A write (or none, for a plain reading) with its answer.
    struct Job {
        std::function<ui::FileChange()> write;
        Done done;
    };

    /// Reads everything; any thread.
    [[nodiscard]] static Reading read(const QString& preferencesPath, const QString& autostartFolder,
                                      const FileManagerIntegration& fileManager);
    void enqueue(std::function<ui::FileChange()> write, Done done);
    void runNext();
    void take(const Reading& reading);

    Options options_;
    State state_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    std::deque<Job> jobs_;
    bool running_ = false;
    /// A plain reading waits in jobs_.
    bool readingQueued_ = false;
};

}  // namespace twn::tray
