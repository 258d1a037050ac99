// The settings window as the user sees it on a real X screen, over a real core that knows two
// devices: the top of the window, its list of known devices, one device's page, and the lines that
// say which changes could not be written, written as
// tray-desktop-sheet-settings*.png for a person to look at, and checked to be on the screen as Qt
// drew them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shared/desktop/UiSupport.hpp"
#include "tray/DeviceSettingsView.hpp"
#include "tray/SettingsFixture.hpp"
#include "tray/SettingsSection.hpp"
#include "tray/SettingsView.hpp"
#include "ui/desktop/Screenshots.hpp"

namespace twn::tray::test {
namespace {

using twn::test::runQtFor;
using twn::test::runQtUntil;
using twn::test::SeededDevice;
using twn::test::seededId;
using ui::test::takeScreenshot;

// Takes NAME.png of the window and checks that the screen shows what Qt drew. On a loaded machine the
// X server may still show an earlier frame (the window's activation repaints the focused field), so
// the screen gets a few chances to catch up with the drawing.
void settingsSheetShot(QWidget& window, const char* name) {
    constexpr int attempts = 10;
    std::optional<QImage> shot;
    QImage drawn;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        runQtFor(200);
        drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QString error;
        shot = takeScreenshot(QString::fromLatin1(name), window.windowTitle(), &error);
        ASSERT_TRUE(shot) << error.toStdString();
        if (*shot == drawn) return;
    }
    ASSERT_EQ(shot->size(), drawn.size());
    EXPECT_EQ(*shot, drawn);
}

TEST(SettingsSheetTest, TheSettingsWindowWithTwoKnownDevicesAndADevicePageAreOnTheScreenAsQtDrewThem) {
    if (qEnvironmentVariableIsEmpty("TWN_SCREENSHOT")) {
        GTEST_SKIP() << "a window by its title needs the screenshot program (TWN_SCREENSHOT)";
    }
    // A steady cursor: a blinking one would make the screen and the drawing differ by chance.
    QApplication::setCursorFlashTime(0);

    twn::test::SettingsFixture fixture;
    SeededDevice phone(1, "Ann\u2019s Pixel 7");
    phone.platform = "android";
    phone.verified = true;
    phone.acceptAutomatically = true;
    phone.showNotifications = true;
    phone.lastSeen = 300;
    SeededDevice laptop(2, "work-laptop-0193");
    laptop.nickname = "Desk <b>& co</b>";
    laptop.platform = "linux";
    laptop.blocked = true;
    laptop.lastSeen = 200;
    fixture.seed({phone, laptop});
    auto model = fixture.startedModel(false, 2);
    model->updateSettings([](const shared::settings::Settings& current) {
        auto next = current;
        next.deviceName = "Workbench";
        return next;
    });
    runQtUntil([&] { return model->settings()->deviceName == std::optional<std::string>("Workbench"); });

    SettingsView::Options options;
    options.log = &fixture.log;
    options.namePrompt = QStringLiteral("workbench");
    SettingsView view(*model, fixture.choices(), std::move(options));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_EQ(view.devicePixelRatioF(), 1.0) << "the screen and the drawing must count the same pixels";
    EXPECT_EQ(view.size(), QSize(SettingsView::WIDTH, SettingsView::HEIGHT));
    ASSERT_EQ(view.deviceRows().size(), 2U);

    settingsSheetShot(view, "tray-desktop-sheet-settings");

    auto* list = view.findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    settingsSheetShot(view, "tray-desktop-sheet-settings-devices");

    view.deviceLink(shared::desktop::deviceIdHex(seededId(1)))->click();
    ASSERT_NE(view.devicePage(), nullptr);
    settingsSheetShot(view, "tray-desktop-sheet-settings-device");

    // The question before a device is forgotten, drawn with its text; nothing is forgotten unasked.
    view.devicePage()->findChild<QAbstractButton*>(QString::fromLatin1(DeviceSettingsView::FORGET_PART))->click();
    QPointer<QMessageBox> forget =
        view.devicePage()->findChild<QMessageBox*>(QString::fromLatin1(DeviceSettingsView::FORGET_QUESTION_PART));
    ASSERT_NE(forget, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(forget));
    EXPECT_TRUE(forget->text().startsWith(QStringLiteral("Forget Ann")));
    settingsSheetShot(*forget, "tray-desktop-sheet-settings-forget");
    forget->reject();
    runQtUntil([&] { return forget.isNull(); });
    ASSERT_NE(view.devicePage(), nullptr);

    // A blocked device's page: what it may do is greyed out, and the note says why.
    view.closeDevice();
    view.openDevice(shared::desktop::deviceIdHex(seededId(2)));
    ASSERT_NE(view.devicePage(), nullptr);
    settingsSheetShot(view, "tray-desktop-sheet-settings-device-blocked");

    // Changes that cannot be written: each says why under its section.
    view.closeDevice();
    list->verticalScrollBar()->setValue(0);
    for (const char* blocked : {"config/tarnwick", "config/autostart"}) {
        std::filesystem::create_directories(fixture.root / "config");
        std::ofstream(fixture.root / blocked) << "not a folder\n";
    }
    for (const char* part : {SettingsView::NOTIFY_PART, SettingsView::OPEN_AT_LOGIN_PART}) {
        auto* toggle = view.findChild<QAbstractButton*>(QString::fromLatin1(part));
        ASSERT_NE(toggle, nullptr);
        toggle->click();
    }
    runQtUntil([&] {
        const auto problems = view.findChildren<QLabel*>(QString::fromLatin1(SettingsSection::PROBLEM_PART));
        return std::count_if(problems.begin(), problems.end(), [](const QLabel* line) { return line->isVisible(); }) ==
               2;
    });
    settingsSheetShot(view, "tray-desktop-sheet-settings-failed");
}

}  // namespace
}  // namespace twn::tray::test
