#include "ui/launch/Autostart.hpp"

#include "shared/desktop/FolderPaths.hpp"
#include "ui/launch/Preferences.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace twn::ui {

namespace {

/// Whether an entry's text hides it. Only the [Desktop Entry] group counts: an action's group may
/// carry keys of the same name.
bool autostartHidden(const QByteArray& text) {
    bool inEntryGroup = false;
    bool hidden = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.indexOf('=');
        if (!inEntryGroup || equals < 0 || line.left(equals).trimmed() != "Hidden") continue;
        const QByteArray value = line.mid(equals + 1).trimmed();
        hidden = value == "true" || value == "1";
    }
    return hidden;
}

}  // namespace

QString Autostart::defaultFolder() {
    return QString::fromStdString(shared::desktop::joinPath(Preferences::configHome().toStdString(), FOLDER));
}

QString Autostart::execValue(const QString& executable) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        } else if (c == u'%') {
            // A single '%' would start a field code that the launcher replaces.
            quoted += u'%';
        }
        quoted += c;
    }
    quoted += u'"';

    // The quoting above is read from the value after the string escapes are undone, so those are
    // applied last.
    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\') {
            value += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            value += QStringLiteral("\\n");
        } else if (c == u'\t') {
            value += QStringLiteral("\\t");
        } else if (c == u'\r') {
            value += QStringLiteral("\\r");
        } else {
            value += c;
        }
    }
    return value;
}

Autostart::Autostart(QString folder) : folder_(std::move(folder)) {}

QString Autostart::filePath() const {
    return QString::fromStdString(shared::desktop::joinPath(folder_.toStdString(), FILE_NAME));
}

bool Autostart::isEnabled() const {
    QFile file(filePath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    return !autostartHidden(file.read(MAX_ENTRY_BYTES));
}

Autostart::Change Autostart::enable(const QString& executablePath) {
    if (!QDir::isAbsolutePath(executablePath)) {
        return {false, QStringLiteral("The program path %1 is not absolute.").arg(executablePath)};
    }
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tarnwick\n"
                              "Exec=%1\n"
                              "Icon=tarnwick\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(executablePath));
    return FileChange::written(filePath(), entry.toUtf8());
}

Autostart::Change Autostart::disable() {
    const QFileInfo info(filePath());
    // A dangling link is an entry too: exists() follows it and would miss it.
    if (!info.exists() && !info.isSymLink()) return {true, {}};
    QFile file(filePath());
    if (!file.remove()) return {false, QStringLiteral("Cannot remove %1: %2").arg(filePath(), file.errorString())};
    return {true, {}};
}

}  // namespace twn::ui
