#pragma once
// The desktop's choices kept inside a test's folder: the preferences and the autostart entry under
// config/, the file manager's entries under share/, with no file manager installed and none the
// default; given once their first reading is in.

#include "tray/DesktopChoices.hpp"
#include "ui/QtTestApplication.hpp"

#include <QString>

#include <memory>
#include <string>

namespace twn::test {

inline std::unique_ptr<tray::DesktopChoices> testChoices(const std::string& folder) {
    const QString root = QString::fromStdString(folder);
    auto choices = std::make_unique<tray::DesktopChoices>(tray::DesktopChoices::Options{
        .preferencesPath = root + QStringLiteral("/config/tarnwick/preferences.ini"),
        .autostartFolder = root + QStringLiteral("/config/autostart"),
        .executablePath = QStringLiteral("/usr/bin/tarnwick"),
        .fileManager = tray::FileManagerIntegration(tray::FileManagerIntegration::Options{
            .program = QStringLiteral("/usr/bin/tarnwick-share"),
            .dataHome = root + QStringLiteral("/share"),
            .defaultFileManager = {},
            .installed = [](tray::FileManagerIntegration::FileManager) { return false; },
        }),
    });
    runQtUntil([&] { return choices->isRead(); });
    return choices;
}

}  // namespace twn::test
