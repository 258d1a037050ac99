/*
 * Reads and sets the mark that the tray application has started, kept in an INI file in the data
 * folder, through a QSettings opened anew on each call so that a mark set by another process is
 * seen.
 */
#include "ui/launch/AppStarted.hpp"

#include "shared/desktop/FolderPaths.hpp"

#include <QSettings>
#include <QString>

namespace twn::ui {

namespace {

QString appStartedFile(const Places& places) {
    return QString::fromStdString(shared::desktop::joinPath(places.container(), APP_STARTED_FILE));
}

QString appStartedKey() {
    return QString::fromUtf8(APP_HAS_STARTED.data(), static_cast<qsizetype>(APP_HAS_STARTED.size()));
}

}  // namespace

bool appHasStarted(const Places& places) {
    const QSettings settings(appStartedFile(places), QSettings::IniFormat);
    const QString value = settings.value(appStartedKey()).toString();
    // Any other text, such as "yes", reads as false.
    return value == QLatin1String("true") || value == QLatin1String("1");
}

void markAppStarted(const Places& places) {
    QSettings settings(appStartedFile(places), QSettings::IniFormat);
    settings.setValue(appStartedKey(), QStringLiteral("true"));
    // sync writes the mark before returning, so a share program started right afterwards finds it.
    settings.sync();
}

}  // namespace twn::ui
