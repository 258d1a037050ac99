#include "tray/DesktopChoices.hpp"

#include "support/TempFolder.hpp"
#include "tray/TestChoices.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/launch/Autostart.hpp"
#include "ui/launch/Preferences.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using twn::test::runQtFor;
using twn::test::runQtUntil;

[[maybe_unused]] const bool desktopChoicesTestApplication = (twn::test::QtTestApplication::ensure(), true);

TEST(DesktopChoicesTest, TheValuesFollowTheirFilesWhoeverChangesThemAndHowever) {
    twn::test::TempFolder root;
    const std::unique_ptr<DesktopChoices> choices = twn::test::testChoices(root.path());
    const std::string preferences = root / "config/tarnwick/preferences.ini";
    const QString autostartFolder = QString::fromStdString(root / "config/autostart");
    ASSERT_TRUE(choices->notifyAboutTransfers());
    ASSERT_FALSE(choices->showReceivedInFileManager());
    ASSERT_FALSE(choices->opensAtLogin());
    ASSERT_FALSE(choices->inFileManager());

    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool(const DesktopChoices&)> seen;
    };
    const std::vector<Case> cases = {
        {"the preferences made by another program",
         [&] {
             std::filesystem::create_directories(root / "config/tarnwick");
             std::ofstream(preferences) << "[General]\nnotifyAboutTransfers=false\n";
         },
         [](const DesktopChoices& c) { return !c.notifyAboutTransfers(); }},
        {"the preferences edited in place",
         [&] { std::ofstream(preferences, std::ios::app) << "showReceivedInFileManager=true\n"; },
         [](const DesktopChoices& c) { return c.showReceivedInFileManager() && !c.notifyAboutTransfers(); }},
        {"the preferences replaced by a rename",
         [&] {
             std::ofstream(preferences + ".new") << "[General]\nnotifyAboutTransfers=true\n";
             std::filesystem::rename(preferences + ".new", preferences);
         },
         [](const DesktopChoices& c) { return c.notifyAboutTransfers() && !c.showReceivedInFileManager(); }},
        {"the autostart entry written",
         [&] { ASSERT_TRUE(ui::Autostart(autostartFolder).enable(QStringLiteral("/usr/bin/tarnwick")).made); },
         [](const DesktopChoices& c) { return c.opensAtLogin(); }},
        {"the autostart entry hidden in place",
         [&] { std::ofstream(autostartFolder.toStdString() + "/tarnwick.desktop", std::ios::app) << "Hidden=true\n"; },
         [](const DesktopChoices& c) { return !c.opensAtLogin(); }},
        {"the file manager's entry made in a folder that did not exist",
         [&] {
             std::filesystem::create_directories(root / "share/applications");
             std::ofstream(root / "share/applications/tarnwick-share.desktop")
                 << FileManagerIntegration::stamped(QStringLiteral("[Desktop Entry]\n")).toStdString();
         },
         [](const DesktopChoices& c) { return c.inFileManager(); }},
        {"the file manager's folder removed", [&] { std::filesystem::remove_all(root / "share"); },
         [](const DesktopChoices& c) { return !c.inFileManager(); }},
    };
    QSignalSpy changed(choices.get(), &DesktopChoices::changed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = changed.count();
        c.change();
        runQtUntil([&] { return c.seen(*choices); }, 10'000);
        EXPECT_GT(changed.count(), before);
    }
}

TEST(DesktopChoicesTest, ChangesAreWrittenInTheOrderAskedAndEachAnswersOnceWithWhatFailed) {
    twn::test::TempFolder root;
    const std::unique_ptr<DesktopChoices> choices = twn::test::testChoices(root.path());
    std::vector<std::string> answers;
    const auto answer = [&answers](const char* what) {
        return [&answers, what](const QString& failure) {
            answers.push_back(std::string(what) + (failure.isEmpty() ? "" : ": " + failure.toStdString()));
        };
    };
    choices->setNotifyAboutTransfers(false, answer("off"));
    choices->setNotifyAboutTransfers(true, answer("on"));
    choices->setNotifyAboutTransfers(false, answer("off again"));
    choices->setOpensAtLogin(true, answer("at login"));
    runQtUntil([&] { return answers.size() == 4; });
    EXPECT_EQ(answers, (std::vector<std::string>{"off", "on", "off again", "at login"}));
    EXPECT_FALSE(choices->notifyAboutTransfers());
    EXPECT_TRUE(choices->opensAtLogin());
    EXPECT_FALSE(
        ui::Preferences(QString::fromStdString(root / "config/tarnwick/preferences.ini")).notifyAboutTransfers());

    // A file where the autostart folder should be: the change is not made, and says why.
    std::filesystem::remove_all(root / "config/autostart");
    std::ofstream(root / "config/autostart") << "not a folder\n";
    runQtUntil([&] { return !choices->opensAtLogin(); });
    answers.clear();
    choices->setOpensAtLogin(true, answer("at login"));
    runQtUntil([&] { return answers.size() == 1; });
    EXPECT_EQ(answers.front(), "at login: Cannot create the folder " + (root / "config/autostart") + ".");
    EXPECT_FALSE(choices->opensAtLogin());
}

TEST(DesktopChoicesTest, TheDiskIsReadOnlyOffTheQtThread) {
    twn::test::TempFolder root;
    // With the desktop entry there, every reading asks for the default file manager.
    std::filesystem::create_directories(root / "share/applications");
    std::ofstream(root / "share/applications/tarnwick-share.desktop")
        << FileManagerIntegration::stamped(QStringLiteral("[Desktop Entry]\n")).toStdString();
    auto onQt = std::make_shared<std::atomic<int>>(0);
    auto offQt = std::make_shared<std::atomic<int>>(0);
    DesktopChoices choices(DesktopChoices::Options{
        .preferencesPath = QString::fromStdString(root / "preferences.ini"),
        .autostartFolder = QString::fromStdString(root / "autostart"),
        .executablePath = QStringLiteral("/usr/bin/tarnwick"),
        .fileManager = FileManagerIntegration(FileManagerIntegration::Options{
            .program = QStringLiteral("/usr/bin/tarnwick-share"),
            .dataHome = QString::fromStdString(root / "share"),
            // Asked at every reading of whether the entry is in place.
            .defaultFileManager =
                [onQt, offQt] {
                    ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? *onQt : *offQt);
                    return QString();
                },
            .installed = [](FileManagerIntegration::FileManager) { return false; },
        }),
    });
    runQtUntil([&] { return choices.isRead(); });
    int answered = 0;
    choices.setShowReceivedInFileManager(true, [&answered](const QString&) { ++answered; });
    choices.addToFileManager([&answered](const QString&) { ++answered; });
    choices.refresh();
    runQtUntil([&] { return answered == 2; });
    // Edited by hand once the writes are done: the watch reads it.
    std::ofstream(root / "preferences.ini", std::ios::app) << "notifyAboutTransfers=false\n";
    runQtUntil([&] { return !choices.notifyAboutTransfers(); });
    EXPECT_TRUE(choices.inFileManager());
    EXPECT_EQ(onQt->load(), 0);
    EXPECT_GE(offQt->load(), 4);
}

}  // namespace
}  // namespace twn::tray
