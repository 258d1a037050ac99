#include "ui/launch/Preferences.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/FolderPaths.hpp"

#include <QSettings>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace twn::ui {

namespace {

QString preferencesText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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

bool Preferences::notifyAboutTransfers() const {
    const QString value = stored(NOTIFY_ABOUT_TRANSFERS);
    return value != QLatin1String("false") && value != QLatin1String("0");
}

bool Preferences::showReceivedInFileManager() const {
    const QSettings settings(path_, QSettings::IniFormat);
    const QString key = settings.contains(preferencesText(SHOW_RECEIVED_IN_FILE_MANAGER))
                            ? preferencesText(SHOW_RECEIVED_IN_FILE_MANAGER)
                            : preferencesText(SHOW_RECEIVED_OLD_KEY);
    const QString value = settings.value(key).toString();
    return value == QLatin1String("true") || value == QLatin1String("1");
}

bool Preferences::setNotifyAboutTransfers(bool on) {
    return store(NOTIFY_ABOUT_TRANSFERS, on);
}

bool Preferences::setShowReceivedInFileManager(bool on) {
    return store(SHOW_RECEIVED_IN_FILE_MANAGER, on, SHOW_RECEIVED_OLD_KEY);
}

QString Preferences::stored(std::string_view key) const {
    const QSettings settings(path_, QSettings::IniFormat);
    // A value with a comma reads as a list, which gives no text and so counts as missing.
    return settings.value(preferencesText(key)).toString();
}

bool Preferences::store(std::string_view key, bool on, std::string_view replaces) {
    QSettings settings(path_, QSettings::IniFormat);
    settings.setValue(preferencesText(key), on ? QStringLiteral("true") : QStringLiteral("false"));
    if (!replaces.empty()) settings.remove(preferencesText(replaces));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace twn::ui
