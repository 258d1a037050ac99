/*
 * Reads and writes the tray's on/off preferences in an INI file whose path is fixed at
 * construction, and works out where that file lives under the XDG config home. Every read and
 * every write opens the file anew through QSettings, so an edit by hand or by another process
 * shows up at the next call.
 */
#include "ui/Preferences.hpp"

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

// An absent path and a relative one are treated alike, as unusable.
bool preferencesIsAbsolute(const std::optional<QString>& path) {
    return path && path->startsWith(QLatin1Char('/'));
}

}  // namespace

std::optional<QString> Preferences::configHome(const std::optional<QString>& xdgConfigHome,
                                               const std::optional<QString>& home) {
    // A relative XDG_CONFIG_HOME is passed over just like an unset one, and the answer falls back
    // to the home folder joined with HOME_CONFIG; with no absolute home there is no answer.
    if (preferencesIsAbsolute(xdgConfigHome)) return xdgConfigHome;
    if (!preferencesIsAbsolute(home)) return std::nullopt;
    return QString::fromStdString(shared::desktop::joinPath(home->toStdString(), HOME_CONFIG));
}

QString Preferences::configHome() {
    std::optional<QString> xdg;
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) xdg = QString::fromLocal8Bit(value);
    std::optional<QString> home;
    if (auto found = shared::desktop::DataFolder::home()) home = QString::fromStdString(*found);
    auto folder = configHome(xdg, home);
    if (!folder) throw std::runtime_error("no home folder to keep the preferences in");
    return *folder;
}

QString Preferences::defaultPath() {
    return QString::fromStdString(shared::desktop::joinPath(configHome().toStdString(), FILE_NAME));
}

Preferences::Preferences(QString path) : path_(std::move(path)) {}

bool Preferences::notifyAboutTransfers() const {
    const QString value = stored(NOTIFY_ABOUT_TRANSFERS);
    // A missing key reads as an empty string, which is neither "false" nor "0", so notifications
    // are on by default. showReceivedInFinder below is the reverse: it is off unless the value is
    // "true" or "1".
    return value != QLatin1String("false") && value != QLatin1String("0");
}

bool Preferences::showReceivedInFinder() const {
    const QString value = stored(SHOW_RECEIVED_IN_FINDER);
    return value == QLatin1String("true") || value == QLatin1String("1");
}

bool Preferences::setNotifyAboutTransfers(bool on) {
    return store(NOTIFY_ABOUT_TRANSFERS, on);
}

bool Preferences::setShowReceivedInFinder(bool on) {
    return store(SHOW_RECEIVED_IN_FINDER, on);
}

QString Preferences::stored(std::string_view key) const {
    const QSettings settings(path_, QSettings::IniFormat);
    // A value with a comma reads as a list, which gives no text and so counts as missing.
    return settings.value(preferencesText(key)).toString();
}

bool Preferences::store(std::string_view key, bool on) {
    QSettings settings(path_, QSettings::IniFormat);
    settings.setValue(preferencesText(key), on ? QStringLiteral("true") : QStringLiteral("false"));
    // sync writes the file now, so status reports a failed write to the caller instead of the
    // failure passing unseen at destruction.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace twn::ui
