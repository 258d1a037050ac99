#pragma once
// What the user chose that lives outside the core, as the tray shows it: the two preferences,
// whether Tarnwick opens at login and whether the file manager offers "Send with Tarnwick". The
// views and the notices read the values kept here, never the disk. They are read off the Qt thread:
// once at the start, then whenever one of their files changes, or appears or goes in its folder (the
// user may edit or remove them by hand, or another program may), and after each change made here;
// other changes in those folders read nothing. Changes are written off the Qt thread, one at a time
// in the order asked, and each reports its failure in words for the user.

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

    /// Starts the first reading and then watches what it read; until it is in, the values are
    /// those of files that are not there.
    explicit DesktopChoices(Options options, QObject* parent = nullptr);
    ~DesktopChoices() override;

    DesktopChoices(const DesktopChoices&) = delete;
    DesktopChoices& operator=(const DesktopChoices&) = delete;

    [[nodiscard]] bool notifyAboutTransfers() const { return state_.preferences.notifyAboutTransfers; }
    [[nodiscard]] bool showReceivedInFileManager() const { return state_.preferences.showReceivedInFileManager; }
    [[nodiscard]] bool opensAtLogin() const { return state_.opensAtLogin; }
    /// Our entry is in the file manager the user uses (see FileManagerIntegration::isInstalled).
    [[nodiscard]] bool inFileManager() const { return state_.inFileManager; }
    /// The first reading is in.
    [[nodiscard]] bool isRead() const { return read_; }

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
        /// The entries whose change in a watched folder matters (each file, and the first missing
        /// folder on its way), and how each stood when read.
        QStringList entries;
        QStringList marks;
    };
    /// A write (or none, for a plain reading) with its answer.
    struct Job {
        std::function<ui::FileChange()> write;
        Done done;
        /// A reading only when one of the entries stands otherwise than at the last reading.
        bool ifMoved = false;
    };

    /// Reads everything; any thread.
    [[nodiscard]] static Reading read(const QString& preferencesPath, const QString& autostartFolder,
                                      const FileManagerIntegration& fileManager);
    void enqueue(std::function<ui::FileChange()> write, Done done);
    /// After the disk was quiet: a reading for a changed file, a look at the entries for a folder.
    void settled();
    /// Queues a reading (`ifMoved`: only if an entry moved) unless one waits already.
    void queueReading(bool ifMoved);
    void runNext();
    void take(const Reading& reading);

    Options options_;
    State state_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    std::deque<Job> jobs_;
    bool running_ = false;
    bool read_ = false;
    /// A watched file changed since the last settling; otherwise only folders did.
    bool fileChanged_ = false;
    QStringList entries_;
    QStringList marks_;
};

}  // namespace twn::tray
