#pragma once
// Linux has no system-wide Share menu: files are sent from the file manager instead. This writes
// the entries that put "Send with Tarnwick" there (a desktop entry any file manager can open files
// with, and the script, service menu or action of the file managers found) into the user's own XDG
// folders, and tells whether the entry of the user's default file manager is in place. Every file is
// written whole or not at all, with the program's path quoted, and a file the user changed since we
// wrote it is never written over.

#include "ui/launch/FileChange.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace twn::tray {

class FileManagerIntegration {
public:
    enum class FileManager { Nautilus, Dolphin, Nemo };

    struct Options {
        /// The absolute path of the program that sends the files it is given.
        QString program;
        /// $XDG_DATA_HOME (or ~/.local/share) when empty.
        QString dataHome;
        /// The desktop id of the default file manager as known now (empty while unknown, as when none
        /// is given); `queryDefaultFileManager` finds it out.
        std::function<QString()> defaultFileManager;
        /// Whether a file manager is installed; its program on the PATH when none is given.
        std::function<bool(FileManager)> installed;
    };

    static constexpr const char* DESKTOP_ENTRY = "tarnwick-share.desktop";
    static constexpr const char* ENTRY_NAME = "Send with Tarnwick";
    /// The question asked before the entries are written, wherever the user asks for them.
    static constexpr const char* ADD_QUESTION = "Add Tarnwick to the file manager?";
    static constexpr const char* ADD_DETAIL =
        "Files can then be sent from the file manager\u2019s menu with \u201CSend with Tarnwick\u201D.";
    static constexpr const char* ADD_YES = "Add";
    static constexpr const char* ADD_NO = "Not Now";
    /// What the user is told when the entries could not be written, before the reason.
    static constexpr const char* ADD_FAILED = "Tarnwick could not be added to the file manager.";
    /// The line that tells our own unchanged files from the user's.
    static constexpr const char* CHECKSUM_PREFIX = "# Tarnwick checksum: ";
    /// How long `xdg-mime` may take before the default counts as unknown.
    static constexpr int QUERY_TIMEOUT_MILLIS = 3000;

    explicit FileManagerIntegration(Options options);

    /// The question before the entries are written, not shown yet; `add` is its button that says yes.
    struct Question {
        QMessageBox* box = nullptr;
        QAbstractButton* add = nullptr;
    };
    [[nodiscard]] static Question makeQuestion(QWidget* parent = nullptr);

    /// The file manager a desktop id names; none for one we have no entry for.
    [[nodiscard]] static std::optional<FileManager> fileManagerOf(QStringView desktopId);
    /// Runs `xdg-mime query default inode/directory` without waiting for it: `answer` gets what it
    /// printed (empty when it fails or takes longer than QUERY_TIMEOUT_MILLIS) once, on the Qt thread,
    /// unless `context` is gone by then (the program is then killed).
    static void queryDefaultFileManager(QObject* context, std::function<void(QString)> answer);

    /// Takes `desktopId` as the default file manager from now on, in place of the one given.
    void setDefaultFileManager(QString desktopId);
    /// The default file manager, when it is one we have an entry for.
    [[nodiscard]] std::optional<FileManager> detectDefault() const;
    /// What is at a path where we write an entry.
    enum class Existing {
        None,
        /// Ours, as we wrote it.
        Ours,
        /// Ours (it carries our checksum line), changed since we wrote it.
        Changed,
        /// Not ours: no checksum line, longer than any entry, or not readable.
        Foreign,
    };
    [[nodiscard]] static Existing existingAt(const QString& path);
    /// Why nothing was written at `path`, where an entry that is not ours is.
    [[nodiscard]] static QString notOursText(const QString& path);

    /// Our desktop entry is in place, and so is the entry of the default file manager (when it is
    /// one we know): each ours, though the user may have changed it; an entry that is not ours in
    /// our place runs something else and does not count.
    [[nodiscard]] bool isInstalled() const;
    /// Writes the desktop entry and the entries of the default file manager and of every other one
    /// found; a file of ours the user changed stays as it is. Not made when a file could not be
    /// written, or when one that is not ours is in an entry's place (it is left untouched).
    ui::FileChange install();
    /// The files whose presence `isInstalled` reads.
    [[nodiscard]] std::vector<QString> entryPaths() const;

    [[nodiscard]] QString desktopEntryPath() const;
    [[nodiscard]] QString entryPath(FileManager fileManager) const;

    /// The text of each file, as `install` writes it (without its checksum line).
    [[nodiscard]] QString desktopEntryText() const;
    [[nodiscard]] QString entryText(FileManager fileManager) const;

    /// `path` as one argument of a desktop entry's Exec key (quoted, escaped for the key file).
    [[nodiscard]] static QString execArgument(QStringView path);
    /// `path` as one word of a POSIX shell.
    [[nodiscard]] static QString shellArgument(QStringView path);
    /// `text` with its checksum line added; and whether a file's text still has the checksum it
    /// was written with.
    [[nodiscard]] static QByteArray stamped(const QString& text);
    [[nodiscard]] static bool unchangedSinceWritten(const QByteArray& contents);
    /// Where a file's checksum line starts; -1 when it has none.
    [[nodiscard]] static qsizetype stampStart(const QByteArray& contents);

private:
    /// Writes `text` to `path` unless the user changed the file there; the failure, in words for
    /// the user, when it could not be written.
    [[nodiscard]] QString write(const QString& path, const QString& text, bool executable) const;

    Options options_;
};

}  // namespace twn::tray
