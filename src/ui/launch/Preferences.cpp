/*
 * Reads and writes two boolean choices in a small INI file by scanning its lines directly. read()
 * loads the text once through contents() and looks up each key with preferencesValue. The setters
 * go through store(), which rewrites the text with preferencesWith and hands it to
 * FileChange::written. Only keys in [General], or before any group line, count, and an oversized
 * or unreadable file reads as empty but is never written over.
 */
#include "ui/launch/Preferences.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/FolderPaths.hpp"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <stdexcept>
#include <utility>

namespace twn::ui {

namespace {

constexpr char PREFERENCES_GROUP[] = "[General]";

bool preferencesKeyIs(const QByteArray& line, std::string_view key) {
    const auto equals = line.indexOf('=');
    // Compares the trimmed text before the first '='; " notifyAboutTransfers = x" matches, and a
    // line with no '=' never does.
    return equals >= 0 && line.left(equals).trimmed() == QByteArray(key.data(), static_cast<qsizetype>(key.size()));
}

/// The value of the last `key` in the general group (which the keys before any group belong to
/// too), without the quotes around it; none when there is none.
std::optional<QByteArray> preferencesValue(const QByteArray& text, std::string_view key) {
    bool general = true;
    std::optional<QByteArray> found;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        // A ';' line is a comment and can never be taken for a key.
        if (line.startsWith(';')) continue;
        if (line.startsWith('[')) {
            // Only an exact "[General]" after trimming reopens the general group; any other header
            // closes it.
            general = line == PREFERENCES_GROUP;
            continue;
        }
        // Each later match overwrites the earlier one, so the last occurrence wins.
        if (!general || !preferencesKeyIs(line, key)) continue;
        QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
        // Strips one pair of double quotes with no escape handling; single quotes stay.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        found = std::move(value);
    }
    return found;
}

/// `text` with `key` set to `word` in the general group and the general group's `replaces` (when
/// named) removed; every other line stays as it was.
QByteArray preferencesWith(const QByteArray& text, std::string_view key, const QByteArray& word,
                           std::string_view replaces) {
    QList<QByteArray> lines = text.split('\n');
    // split leaves an empty last element after a final newline, and one for empty text; dropping
    // it keeps the rewrite from growing a blank line each time.
    if (text.isEmpty() || text.endsWith('\n')) lines.removeLast();
    QList<QByteArray> kept;
    bool general = true;
    qsizetype header = -1;
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            general = trimmed == PREFERENCES_GROUP;
            // Remembers where the first [General] header lands among the kept lines, so the new
            // entry goes right after it.
            if (general && header < 0) header = kept.size();
        } else if (general && !trimmed.startsWith(';') &&
                   (preferencesKeyIs(trimmed, key) || (!replaces.empty() && preferencesKeyIs(trimmed, replaces)))) {
            // Drops every general-group line for the key or the older key, duplicates included, so
            // exactly one entry remains.
            continue;
        }
        kept.push_back(line);
    }
    const QByteArray entry = QByteArray(key.data(), static_cast<qsizetype>(key.size())) + '=' + word;
    if (header >= 0) {
        kept.insert(header + 1, entry);
    } else {
        // Example: "a=1\n" with notifyAboutTransfers on becomes
        // "[General]\nnotifyAboutTransfers=true\na=1\n", since keys before any header already
        // belong to the general group.
        kept.insert(0, entry);
        kept.insert(0, PREFERENCES_GROUP);
    }
    // The result always ends in one newline.
    return kept.join('\n') + '\n';
}

}  // namespace

QString Preferences::configHome() {
    const auto folder = shared::desktop::DataFolder::configHome();
    if (!folder) throw std::runtime_error("no home folder to keep the preferences in");
    return QString::fromStdString(*folder);
}

QString Preferences::defaultPath() {
    return QString::fromStdString(shared::desktop::joinPath(configHome().toStdString(), FILE_NAME));
}

Preferences::Preferences(QString path) : path_(std::move(path)) {}

Preferences::Values Preferences::read() const {
    // An unreadable or oversized file reads as empty, so both choices take their defaults.
    const QByteArray text = contents().value_or(QByteArray());
    Values values;
    const std::optional<QByteArray> notify = preferencesValue(text, NOTIFY_ABOUT_TRANSFERS);
    // Example: "no" or "off" keeps notifications on, since only "false" and "0" turn them off.
    values.notifyAboutTransfers = !notify || (*notify != "false" && *notify != "0");
    std::optional<QByteArray> show = preferencesValue(text, SHOW_RECEIVED_IN_FILE_MANAGER);
    // The older key is read only when the new one is absent from the general group.
    if (!show) show = preferencesValue(text, SHOW_RECEIVED_OLD_KEY);
    values.showReceivedInFileManager = show && (*show == "true" || *show == "1");
    return values;
}

bool Preferences::notifyAboutTransfers() const {
    return read().notifyAboutTransfers;
}

bool Preferences::showReceivedInFileManager() const {
    return read().showReceivedInFileManager;
}

FileChange Preferences::setNotifyAboutTransfers(bool on) {
    return store(NOTIFY_ABOUT_TRANSFERS, on);
}

FileChange Preferences::setShowReceivedInFileManager(bool on) {
    return store(SHOW_RECEIVED_IN_FILE_MANAGER, on, SHOW_RECEIVED_OLD_KEY);
}

std::optional<QByteArray> Preferences::contents() const {
    QFile file(path_);
    // A missing file is empty text, not a failure, so the first store creates it.
    if (!QFileInfo(file).exists()) return QByteArray();
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Reads one byte past the limit so that an oversized file shows itself: 65537 bytes give none.
    QByteArray text = file.read(MAX_FILE_BYTES + 1);
    if (text.size() > MAX_FILE_BYTES) return std::nullopt;
    return text;
}

FileChange Preferences::store(std::string_view key, bool on, std::string_view replaces) {
    // Written by hand, not through QSettings: QSettings keeps a change it failed to write in a cache
    // the whole process reads from, so a failed write would read back as made.
    const std::optional<QByteArray> before = contents();
    // Refuses to write when the current text cannot be had, so an oversized or unreadable file is
    // never replaced.
    if (!before) return {false, QStringLiteral("Cannot read %1.").arg(path_)};
    return FileChange::written(path_, preferencesWith(*before, key, on ? "true" : "false", replaces));
}

}  // namespace twn::ui
