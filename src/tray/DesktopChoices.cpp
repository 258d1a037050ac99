#include "tray/DesktopChoices.hpp"

#include "ui/launch/Autostart.hpp"
#include "ui/model/QtPosting.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <utility>

#include <sys/stat.h>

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

/// How the entry at `path` stands: what it is, which file, its size and its last changes; the same
/// text for a missing one. A rename over it, a write, a removal or its creation changes the text.
QString choicesMark(const QString& path) {
    struct stat facts {};
    if (::lstat(QFile::encodeName(path).constData(), &facts) != 0) return QStringLiteral("none");
    return QStringLiteral("%1 %2:%3 %4 %5.%6 %7.%8")
        .arg(facts.st_mode)
        .arg(facts.st_dev)
        .arg(facts.st_ino)
        .arg(facts.st_size)
        .arg(facts.st_mtim.tv_sec)
        .arg(facts.st_mtim.tv_nsec)
        .arg(facts.st_ctim.tv_sec)
        .arg(facts.st_ctim.tv_nsec);
}

QStringList choicesMarks(const QStringList& entries) {
    QStringList marks;
    marks.reserve(entries.size());
    for (const QString& entry : entries) marks.push_back(choicesMark(entry));
    return marks;
}

}  // namespace

DesktopChoices::DesktopChoices(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (options_.preferencesPath.isEmpty()) options_.preferencesPath = ui::Preferences::defaultPath();
    if (options_.autostartFolder.isEmpty()) options_.autostartFolder = ui::Autostart::defaultFolder();
    if (options_.executablePath.isEmpty()) options_.executablePath = QCoreApplication::applicationFilePath();
    settle_.setSingleShot(true);
    settle_.setInterval(SETTLE_MILLIS);
    connect(&settle_, &QTimer::timeout, this, &DesktopChoices::settled);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
        fileChanged_ = true;
        settle_.start();
    });
    // A folder tells only that something in it changed: the entries say whether it was ours.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    refresh();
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
    queueReading(false);
}

void DesktopChoices::settled() {
    queueReading(!std::exchange(fileChanged_, false));
}

void DesktopChoices::queueReading(bool ifMoved) {
    for (Job& job : jobs_) {
        if (job.write) continue;
        // One reading waits at most; a whole one wins over a look at the entries.
        job.ifMoved = job.ifMoved && ifMoved;
        return;
    }
    jobs_.push_back(Job{{}, {}, ifMoved});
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
        // The file itself for an edit in place; its folder for its creation, removal or replacement,
        // or the nearest one above it that exists, for the creation of the first missing one.
        if (QFileInfo(file).isFile()) reading.watched.push_back(file);
        const QString folder = choicesNearestFolder(file);
        reading.watched.push_back(folder);
        reading.entries.push_back(file);
        QString missing = QFileInfo(file).absolutePath();
        if (missing == folder) continue;
        while (QFileInfo(missing).absolutePath() != folder) missing = QFileInfo(missing).absolutePath();
        reading.entries.push_back(missing);
    }
    reading.watched.removeDuplicates();
    reading.entries.removeDuplicates();
    reading.marks = choicesMarks(reading.entries);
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
    running_ = true;
    struct Answer {
        ui::FileChange change;
        std::optional<Reading> reading;
    };
    // Each job reads everything after its write, and the next starts only once it has answered, so
    // the values taken last are never older than a change already reported.
    ui::runOffQt(
        this,
        [write = std::move(job.write), ifMoved = job.ifMoved && read_, entries = entries_, marks = marks_,
         preferencesPath = options_.preferencesPath, autostartFolder = options_.autostartFolder,
         fileManager = options_.fileManager] {
            Answer answer{write ? write() : ui::FileChange{true, {}}, std::nullopt};
            if (ifMoved && choicesMarks(entries) == marks) return answer;
            answer.reading = read(preferencesPath, autostartFolder, fileManager);
            return answer;
        },
        [done = std::move(job.done)](DesktopChoices& choices, const Answer& answer) {
            choices.running_ = false;
            if (answer.reading) choices.take(*answer.reading);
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
    entries_ = reading.entries;
    marks_ = reading.marks;
    read_ = true;
    if (!(reading.state == state_)) {
        state_ = reading.state;
        Q_EMIT changed();
    }
    // What is watched only from now on may have changed since it was read: read it once more. The
    // next reading finds everything watched already, so this ends.
    if (added) {
        fileChanged_ = true;
        settle_.start();
    }
}

}  // namespace twn::tray
