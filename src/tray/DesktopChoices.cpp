#include "tray/DesktopChoices.hpp"

#include "ui/launch/Autostart.hpp"
#include "ui/model/QtPosting.hpp"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

namespace twn::tray {

namespace {

/// The folder that holds `path`, or the nearest one above it that exists: where the file's
/// creation, removal or replacement shows.
QString choicesNearestFolder(const QString& path) {
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder) break;
        folder = up;
    }
    return folder;
}

}  // namespace

DesktopChoices::DesktopChoices(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (options_.preferencesPath.isEmpty()) options_.preferencesPath = ui::Preferences::defaultPath();
    if (options_.autostartFolder.isEmpty()) options_.autostartFolder = ui::Autostart::defaultFolder();
    if (options_.executablePath.isEmpty()) options_.executablePath = QCoreApplication::applicationFilePath();
    settle_.setSingleShot(true);
    settle_.setInterval(SETTLE_MILLIS);
    connect(&settle_, &QTimer::timeout, this, &DesktopChoices::refresh);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    // Once, before anyone asks: the notices and the menu need the values from the start.
    take(read(options_.preferencesPath, options_.autostartFolder, options_.fileManager));
}

DesktopChoices::~DesktopChoices() = default;

void DesktopChoices::setNotifyAboutTransfers(bool on, Done done) {
    enqueue([path = options_.preferencesPath, on] { return ui::Preferences(path).setNotifyAboutTransfers(on); },
            std::move(done));
}

void DesktopChoices::setShowReceivedInFileManager(bool on, Done done) {
    enqueue([path = options_.preferencesPath, on] { return ui::Preferences(path).setShowReceivedInFileManager(on); },
            std::move(done));
}

void DesktopChoices::setOpensAtLogin(bool on, Done done) {
    enqueue(
        [folder = options_.autostartFolder, program = options_.executablePath, on] {
            ui::Autostart autostart(folder);
            return on ? autostart.enable(program) : autostart.disable();
        },
        std::move(done));
}

void DesktopChoices::addToFileManager(Done done) {
    enqueue([fileManager = options_.fileManager]() mutable { return fileManager.install(); }, std::move(done));
}

void DesktopChoices::setDefaultFileManager(const QString& desktopId) {
    options_.fileManager.setDefaultFileManager(desktopId);
    refresh();
}

void DesktopChoices::refresh() {
    if (readingQueued_) return;
    readingQueued_ = true;
    jobs_.push_back(Job{});
    runNext();
}

DesktopChoices::Reading DesktopChoices::read(const QString& preferencesPath, const QString& autostartFolder,
                                             const FileManagerIntegration& fileManager) {
    Reading reading;
    reading.state.preferences = ui::Preferences(preferencesPath).read();
    const ui::Autostart autostart(autostartFolder);
    reading.state.opensAtLogin = autostart.isEnabled();
    reading.state.inFileManager = fileManager.isInstalled();
    std::vector<QString> files = fileManager.entryPaths();
    files.push_back(preferencesPath);
    files.push_back(autostart.filePath());
    for (const QString& file : files) {
        // The file itself for an edit in place; its folder for its creation, removal or replacement.
        if (QFileInfo(file).isFile()) reading.watched.push_back(file);
        reading.watched.push_back(choicesNearestFolder(file));
    }
    reading.watched.removeDuplicates();
    return reading;
}

void DesktopChoices::enqueue(std::function<ui::FileChange()> write, Done done) {
    jobs_.push_back(Job{std::move(write), std::move(done)});
    runNext();
}

void DesktopChoices::runNext() {
    if (running_ || jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (!job.write) readingQueued_ = false;
    running_ = true;
    struct Answer {
        ui::FileChange change;
        Reading reading;
    };
    // Each job reads everything after its write, and the next starts only once it has answered, so
    // the values taken last are never older than a change already reported.
    ui::runOffQt(
        this,
        [write = std::move(job.write), preferencesPath = options_.preferencesPath,
         autostartFolder = options_.autostartFolder, fileManager = options_.fileManager] {
            Answer answer{write ? write() : ui::FileChange{true, {}}, {}};
            answer.reading = read(preferencesPath, autostartFolder, fileManager);
            return answer;
        },
        [done = std::move(job.done)](DesktopChoices& choices, const Answer& answer) {
            choices.running_ = false;
            choices.take(answer.reading);
            if (done) done(answer.change.made ? QString() : answer.change.failure);
            choices.runNext();
        });
}

void DesktopChoices::take(const Reading& reading) {
    const QStringList current = watcher_.files() + watcher_.directories();
    QStringList gone;
    for (const QString& path : current) {
        if (!reading.watched.contains(path)) gone.push_back(path);
    }
    QStringList fresh;
    for (const QString& path : reading.watched) {
        if (!current.contains(path)) fresh.push_back(path);
    }
    if (!gone.isEmpty()) watcher_.removePaths(gone);
    const bool added = !fresh.isEmpty() && watcher_.addPaths(fresh).size() < fresh.size();
    if (!(reading.state == state_)) {
        state_ = reading.state;
        Q_EMIT changed();
    }
    // What is watched only from now on may have changed since it was read: read it once more. The
    // next reading finds everything watched already, so this ends.
    if (added) settle_.start();
}

}  // namespace twn::tray
