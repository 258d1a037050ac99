/*
 * Writes the "Send with Tarnwick" entries into the user's data folder, and uses a checksum line
 * stamped into each file to tell whether a file there is one it wrote and left unchanged. install
 * checks the program path, then passes the shared desktop entry and each chosen file manager's
 * entry through write, which asks existingAt before writing anything. existingAt reads at most one
 * byte past the largest entry size, finds the stamp with stampStart, and compares the SHA-256 hex
 * recorded there with that of the rest of the file. The default file manager comes from
 * options_.defaultFileManager, which setDefaultFileManager can later replace.
 */
#include "tray/FileManagerIntegration.hpp"

#include "ui/launch/Autostart.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <utility>

namespace twn::tray {

namespace {

// Gives the executable name that the default installed check looks up on the PATH; the empty
// string after the switch is reached only for a value outside the enum.
QString fileManagerProgram(FileManagerIntegration::FileManager fileManager) {
    switch (fileManager) {
        case FileManagerIntegration::FileManager::Nautilus:
            return QStringLiteral("nautilus");
        case FileManagerIntegration::FileManager::Dolphin:
            return QStringLiteral("dolphin");
        case FileManagerIntegration::FileManager::Nemo:
            return QStringLiteral("nemo");
    }
    return {};
}

// The order in which install writes the per-file-manager entries and entryPaths lists them:
// Nautilus, Dolphin, Nemo.
constexpr FileManagerIntegration::FileManager ALL_FILE_MANAGERS[] = {FileManagerIntegration::FileManager::Nautilus,
                                                                     FileManagerIntegration::FileManager::Dolphin,
                                                                     FileManagerIntegration::FileManager::Nemo};

// Lower-case hex SHA-256 of the bytes; stamped and unchangedSinceWritten both use it, so the
// recorded and recomputed values compare as plain bytes.
QByteArray integrationChecksum(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

/// A path a key file or a script could carry as one value: no line breaks or other controls.
bool integrationPathFits(const QString& path) {
    // A relative path is refused, and so is any control character below 0x20 (line breaks
    // included) or DEL, since a line break inside the value would end the Exec line or the
    // script's command line.
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    }
    return true;
}

}  // namespace

// Fills each unset option: dataHome from the generic data location, a default file manager that
// answers an empty id (which fileManagerOf maps to none), and an installed check that looks for
// the program on the PATH.
FileManagerIntegration::FileManagerIntegration(Options options) : options_(std::move(options)) {
    if (options_.dataHome.isEmpty()) {
        options_.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }
    if (!options_.defaultFileManager) options_.defaultFileManager = [] { return QString(); };
    if (!options_.installed) {
        options_.installed = [](FileManager fileManager) {
            return !QStandardPaths::findExecutable(fileManagerProgram(fileManager)).isEmpty();
        };
    }
}

// The box is built but not shown; Enter picks Add and Escape picks Not Now, and the caller
// compares the clicked button with the returned `add`.
FileManagerIntegration::Question FileManagerIntegration::makeQuestion(QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tarnwick"), QString::fromUtf8(ADD_QUESTION),
                                QMessageBox::NoButton, parent);
    box->setInformativeText(QString::fromUtf8(ADD_DETAIL));
    QPushButton* yes = box->addButton(QString::fromUtf8(ADD_YES), QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(QString::fromUtf8(ADD_NO), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    return {box, yes};
}

std::optional<FileManagerIntegration::FileManager> FileManagerIntegration::fileManagerOf(QStringView desktopId) {
    // Matching ignores case and surrounding whitespace, so "Org.Gnome.Nautilus.desktop\n" as
    // xdg-mime prints it maps to Nautilus.
    const QString id = desktopId.trimmed().toString().toLower();
    if (id == u"org.gnome.nautilus.desktop" || id == u"nautilus.desktop" || id == u"nautilus-folder-handler.desktop") {
        return FileManager::Nautilus;
    }
    if (id == u"org.kde.dolphin.desktop" || id == u"dolphin.desktop") return FileManager::Dolphin;
    if (id == u"nemo.desktop") return FileManager::Nemo;
    return std::nullopt;
}

void FileManagerIntegration::queryDefaultFileManager(QObject* context, std::function<void(QString)> answer) {
    // A program with its arguments, never a shell: nothing in the answer is ever run.
    auto* query = new QProcess(context);
    query->setProcessChannelMode(QProcess::SeparateChannels);
    // The callback sits behind a shared pointer so all three handlers share one slot; the first
    // settle empties it, so the answer is given once.
    auto pending = std::make_shared<std::function<void(QString)>>(std::move(answer));
    // Once, for whichever comes first: the answer, a failure to start, or the limit.
    // The context's children go after its guards are cleared: a query killed as the context ends
    // tells nobody.
    auto settle = [query, pending, alive = QPointer<QObject>(context)](QString id) {
        // Already answered, or the context is destroyed: nobody is told.
        if (!*pending || !alive) return;
        // Moved out and cleared before the call, so a settle reached from inside the callback
        // finds the slot empty.
        const std::function<void(QString)> told = std::move(*pending);
        *pending = nullptr;
        // A query still running is killed when the object goes.
        query->deleteLater();
        told(std::move(id));
    };
    QObject::connect(query, &QProcess::finished, query, [query, settle](int code, QProcess::ExitStatus status) {
        // A crash or a nonzero exit gives an empty answer; otherwise the output is trimmed of its
        // trailing newline.
        settle(status == QProcess::NormalExit && code == 0 ? QString::fromUtf8(query->readAllStandardOutput()).trimmed()
                                                           : QString());
    });
    QObject::connect(query, &QProcess::errorOccurred, query, [settle](QProcess::ProcessError error) {
        // A program that never started emits no finished signal, so that case is settled here;
        // other errors are left to finished or to the timer.
        if (error == QProcess::FailedToStart) settle({});
    });
    // The timer uses query as its context, so it cannot fire after the query is deleted; if the
    // answer came first, settle finds the slot empty.
    QTimer::singleShot(QUERY_TIMEOUT_MILLIS, query, [settle] { settle({}); });
    // Starts asynchronously, with the program and its arguments passed separately, so no shell
    // parses them.
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
}

std::optional<FileManagerIntegration::FileManager> FileManagerIntegration::detectDefault() const {
    // Calls the option at every use, so a later setDefaultFileManager takes effect without
    // building a new object.
    return fileManagerOf(options_.defaultFileManager());
}

FileManagerIntegration::Existing FileManagerIntegration::existingAt(const QString& path) {
    QFile existing(path);
    if (!existing.exists()) return Existing::None;
    // One we cannot read we did not write: ours are the user's own, readable files.
    if (!existing.open(QIODevice::ReadOnly)) return Existing::Foreign;
    // A file longer than any entry is not one of ours.
    const QByteArray found = existing.read(ui::Autostart::MAX_ENTRY_BYTES + 1);
    // Reading one byte past the limit shows an over-long file: more than MAX_ENTRY_BYTES read
    // means it is longer than any entry. A file without a checksum line is likewise foreign.
    if (found.size() > ui::Autostart::MAX_ENTRY_BYTES || stampStart(found) < 0) return Existing::Foreign;
    // Checksum matches: Ours. Stamped but edited: Changed.
    return unchangedSinceWritten(found) ? Existing::Ours : Existing::Changed;
}

QString FileManagerIntegration::notOursText(const QString& path) {
    return QStringLiteral("The entry at %1 is not Tarnwick\u2019s, and is left as it is.").arg(path);
}

bool FileManagerIntegration::isInstalled() const {
    // An entry someone else put in our place runs another program: it does not count.
    const auto ours = [](const QString& path) {
        const Existing existing = existingAt(path);
        return existing == Existing::Ours || existing == Existing::Changed;
    };
    // The desktop entry is always required; when the default is unknown or is not one we write
    // for, that entry alone suffices. Entries of other installed file managers are not checked.
    if (!ours(desktopEntryPath())) return false;
    const std::optional<FileManager> fileManager = detectDefault();
    return !fileManager || ours(entryPath(*fileManager));
}

void FileManagerIntegration::setDefaultFileManager(QString desktopId) {
    // The id is captured by value and replaces whatever function the options gave.
    options_.defaultFileManager = [desktopId = std::move(desktopId)] { return desktopId; };
}

ui::FileChange FileManagerIntegration::install() {
    // The path is checked before any write, so a path that does not fit leaves every file
    // untouched.
    if (!integrationPathFits(options_.program)) {
        return {false, QStringLiteral("The program path %1 cannot be written into an entry.").arg(options_.program)};
    }
    // Every entry is still attempted after a failure; only the first failure's text is returned.
    QString failure = write(desktopEntryPath(), desktopEntryText(), false);
    const std::optional<FileManager> preferred = detectDefault();
    for (const FileManager fileManager : ALL_FILE_MANAGERS) {
        // The default's entry is written even when the installed check says no; with no known
        // default, preferred is empty and matches no file manager.
        if (fileManager != preferred && !options_.installed(fileManager)) continue;
        // Nautilus runs only executable scripts, and Dolphin only executable service menus.
        const bool executable = fileManager != FileManager::Nemo;
        QString failed = write(entryPath(fileManager), entryText(fileManager), executable);
        if (failure.isEmpty()) failure = std::move(failed);
    }
    // An entry the user changed is skipped with an empty text, so it still counts as made.
    return {failure.isEmpty(), failure};
}

// Lists all three file managers' paths whether or not they are installed.
std::vector<QString> FileManagerIntegration::entryPaths() const {
    std::vector<QString> paths{desktopEntryPath()};
    for (const FileManager fileManager : ALL_FILE_MANAGERS) paths.push_back(entryPath(fileManager));
    return paths;
}

QString FileManagerIntegration::desktopEntryPath() const {
    // With dataHome "/home/u/.local/share" this gives
    // "/home/u/.local/share/applications/tarnwick-share.desktop".
    return options_.dataHome + QStringLiteral("/applications/") + QString::fromLatin1(DESKTOP_ENTRY);
}

QString FileManagerIntegration::entryPath(FileManager fileManager) const {
    switch (fileManager) {
        case FileManager::Nautilus:
            return options_.dataHome + QStringLiteral("/nautilus/scripts/") + QString::fromLatin1(ENTRY_NAME);
        case FileManager::Dolphin:
            return options_.dataHome + QStringLiteral("/kio/servicemenus/tarnwick-send.desktop");
        case FileManager::Nemo:
            return options_.dataHome + QStringLiteral("/nemo/actions/tarnwick-send.nemo_action");
    }
    return {};
}

QString FileManagerIntegration::desktopEntryText() const {
    // %F hands every selected file to the program as a separate argument; NoDisplay keeps the
    // entry out of application menus while leaving it usable for opening files.
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=%1\n"
               "Icon=document-send\n"
               "Exec=%2 %F\n"
               "MimeType=application/octet-stream;\n"
               "NoDisplay=true\n"
               "Terminal=false\n")
        .arg(QString::fromLatin1(ENTRY_NAME), execArgument(options_.program));
}

// The Nautilus script forwards its arguments with "$@" to the shell-quoted program; the Dolphin
// service menu and the Nemo action pass the files with %F, and the Nemo action shows only for a
// selection of files without folders.
QString FileManagerIntegration::entryText(FileManager fileManager) const {
    switch (fileManager) {
        case FileManager::Nautilus:
            return QStringLiteral(
                       "#!/bin/sh\n"
                       "# Sends the selected files with Tarnwick.\n"
                       "exec %1 \"$@\"\n")
                .arg(shellArgument(options_.program));
        case FileManager::Dolphin:
            return QStringLiteral(
                       "[Desktop Entry]\n"
                       "Type=Service\n"
                       "MimeType=application/octet-stream;\n"
                       "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                       "Actions=sendWithTarnwick;\n"
                       "\n"
                       "[Desktop Action sendWithTarnwick]\n"
                       "Name=%1\n"
                       "Icon=document-send\n"
                       "Exec=%2 %F\n")
                .arg(QString::fromLatin1(ENTRY_NAME), execArgument(options_.program));
        case FileManager::Nemo:
            return QStringLiteral(
                       "[Nemo Action]\n"
                       "Name=%1\n"
                       "Comment=Send the selected files to another device\n"
                       "Icon-Name=document-send\n"
                       "Exec=%2 %F\n"
                       "Selection=notnone\n"
                       "Extensions=nodirs;\n")
                .arg(QString::fromLatin1(ENTRY_NAME), execArgument(options_.program));
    }
    return {};
}

QString FileManagerIntegration::execArgument(QStringView path) {
    // One argument is quoted as the autostart entry's program is: the same key, the same rules.
    return ui::Autostart::execValue(path.toString());
}

// Wraps the path in single quotes and turns each inner quote into close, escaped quote, reopen:
// /opt/it's/app becomes '/opt/it'\''s/app'.
QString FileManagerIntegration::shellArgument(QStringView path) {
    QString word = path.toString();
    return u'\'' + word.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// The checksum covers the text without its own line. "#!/bin/sh\nexec …\n" becomes "#!/bin/sh\n#
// Tarnwick checksum: <hex>\nexec …\n"; any other text gets the line at its top.
QByteArray FileManagerIntegration::stamped(const QString& text) {
    const QByteArray body = text.toUtf8();
    const QByteArray line = QByteArray(CHECKSUM_PREFIX) + integrationChecksum(body) + '\n';
    // A script's first line must stay its interpreter line.
    if (body.startsWith("#!")) {
        // A shebang with no newline gives indexOf -1, so end is 0 and the line goes in front.
        const qsizetype end = body.indexOf('\n') + 1;
        return body.left(end) + line + body.mid(end);
    }
    return line + body;
}

qsizetype FileManagerIntegration::stampStart(const QByteArray& contents) {
    const QByteArray prefix(CHECKSUM_PREFIX);
    // The stamp counts only at the file's start or at the start of a line; the search finds the
    // newline before it, and the +1 steps to the prefix. No match stays -1.
    const qsizetype start = contents.startsWith(prefix) ? 0 : contents.indexOf('\n' + prefix);
    return start > 0 ? start + 1 : start;
}

bool FileManagerIntegration::unchangedSinceWritten(const QByteArray& contents) {
    const QByteArray prefix(CHECKSUM_PREFIX);
    const qsizetype start = stampStart(contents);
    if (start < 0) return false;
    const qsizetype end = contents.indexOf('\n', start);
    // A stamp with no line end after it is never taken as unchanged.
    if (end < 0) return false;
    const QByteArray recorded = contents.mid(start + prefix.size(), end - start - prefix.size());
    // Joining the text before and after the stamp line gives back exactly the bytes that stamped
    // hashed, so any edit, including one to the hex itself, yields Changed.
    const QByteArray body = contents.left(start) + contents.mid(end + 1);
    return recorded == integrationChecksum(body);
}

QString FileManagerIntegration::write(const QString& path, const QString& text, bool executable) const {
    const QByteArray contents = stamped(text);
    // A foreign file yields the user-facing reason with nothing written; a changed file of ours
    // yields an empty text, which counts as success, and is kept as it is.
    switch (existingAt(path)) {
        case Existing::Foreign:
            return notOursText(path);
        case Existing::Changed:
            // Ours, changed by the user since: theirs to keep.
            return {};
        case Existing::None:
        case Existing::Ours:
            break;
    }
    // Readable and writable by the owner only, plus owner execute for the Nautilus script and the
    // Dolphin service menu.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable) permissions |= QFileDevice::ExeOwner;
    // Returns the failure text from FileChange::written as this method's result.
    return ui::FileChange::written(path, contents, permissions).failure;
}

}  // namespace twn::tray
