#include "tray/DevicePickerView.hpp"
#include "tray/FakeNearby.hpp"
#include "tray/MenuBarPanel.hpp"

#include "shared/desktop/QuietPlatform.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "support/TempFolder.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/TestAppSetup.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/widgets/DeviceLabel.hpp"
#include "ui/widgets/PlatformGlyph.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using core::protocol::DeviceId;
using shared::app::NearbyDevice;

[[maybe_unused]] const bool devicePickerTestApplication = (test::QtTestApplication::ensure(), true);

DeviceId pickerDeviceId(std::uint8_t seed) {
    std::array<std::uint8_t, 32> digest{};
    digest.fill(seed);
    return DeviceId::fromDigest(digest);
}

NearbyDevice pickerDevice(std::uint8_t seed, std::string name, std::optional<std::string> platform = "linux") {
    return NearbyDevice{
        pickerDeviceId(seed), std::move(platform),
        shared::trust::DevicePresentation{.name = std::move(name), .shortFingerprint = "0000 0000 0000"}};
}

std::string pickerHex(std::uint8_t seed) {
    return shared::desktop::deviceIdHex(pickerDeviceId(seed));
}

std::vector<std::string> rowIds(const DevicePickerView& picker) {
    std::vector<std::string> ids;
    for (const auto& [id, row] : picker.rows()) ids.push_back(id);
    return ids;
}

QStringList labelTexts(const QWidget& widget) {
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&widget) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

QString rowName(QWidget* row) {
    return row->findChild<QLabel*>(QString::fromLatin1(ui::DeviceLabel::NAME_PART))->text();
}

TEST(DevicePickerTest, WithNoDeviceSaysItIsLookingAndHowToBeSeen) {
    test::FakeNearby list;
    DevicePickerView picker(list.source());
    picker.show();
    EXPECT_EQ(picker.size(), QSize(320, 240));
    EXPECT_TRUE(picker.showsEmptyState());
    EXPECT_TRUE(picker.rows().empty());
    const QStringList texts = labelTexts(picker);
    for (const QString& expected :
         {QStringLiteral("Send to\u2026"), QStringLiteral("Looking for devices\u2026"),
          QStringLiteral("Open Tarnwick on the other device. Both need to be on the same network.")}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    EXPECT_TRUE(picker.findChild<QWidget*>(QString::fromLatin1(DevicePickerView::BUSY_PART))->isVisible());
    EXPECT_FALSE(picker.findChild<QWidget*>(QString::fromLatin1(DevicePickerView::LIST_PART))->isVisible());
}

TEST(DevicePickerTest, WhileAServiceIsMissingItSaysWhichInsteadOfLookingAndFollowsItsReturn) {
    test::FakeNearby list;
    list.missing = ui::MissingService::Avahi;
    DevicePickerView picker(list.source());
    picker.show();
    const auto shows = [&](std::string_view text) {
        return labelTexts(picker).contains(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    EXPECT_TRUE(shows(ui::PlatformCheck::NO_AVAHI));
    EXPECT_TRUE(shows(ui::PlatformCheck::NO_AVAHI_HINT));
    EXPECT_FALSE(labelTexts(picker).contains(DevicePickerView::lookingText()));

    list.missing = ui::MissingService::None;
    list.changed();
    EXPECT_TRUE(labelTexts(picker).contains(DevicePickerView::lookingText()));
    EXPECT_TRUE(labelTexts(picker).contains(DevicePickerView::hintText()));
}

TEST(DevicePickerTest, SwitchesBetweenEmptyStateAndListWhileOpen) {
    struct Step {
        std::string what;
        std::vector<NearbyDevice> devices;
        std::vector<std::string> rows;
    };
    const std::vector<Step> steps{
        {"nothing seen yet", {}, {}},
        {"the first device is seen", {pickerDevice(1, "Desk")}, {pickerHex(1)}},
        {"a second one", {pickerDevice(1, "Desk"), pickerDevice(2, "Phone", "android")}, {pickerHex(1), pickerHex(2)}},
        {"the first is gone", {pickerDevice(2, "Phone", "android")}, {pickerHex(2)}},
        {"the last is gone", {}, {}},
        {"one comes back", {pickerDevice(1, "Desk")}, {pickerHex(1)}},
        {"one device listed twice is one row",
         {pickerDevice(3, "Twin"), pickerDevice(3, "Twin again")},
         {pickerHex(3)}},
    };
    test::FakeNearby list;
    DevicePickerView picker(list.source());
    picker.show();
    for (const Step& step : steps) {
        list.set(step.devices);
        EXPECT_EQ(rowIds(picker), step.rows) << step.what;
        EXPECT_EQ(picker.showsEmptyState(), step.rows.empty()) << step.what;
        EXPECT_EQ(picker.findChild<QWidget*>(QString::fromLatin1(DevicePickerView::EMPTY_PART))->isVisible(),
                  step.rows.empty())
            << step.what;
        for (const auto& [id, row] : picker.rows()) EXPECT_TRUE(row->isVisible()) << step.what << " " << id;
    }
    EXPECT_EQ(rowName(picker.rows().front().second), QStringLiteral("Twin")) << "the first entry of a device counts";
    EXPECT_EQ(list.starts, 1) << "refreshing is not reopening";
    EXPECT_EQ(list.stops, 0);
}

TEST(DevicePickerTest, ADeviceKeepsItsRowAndFocusWhenItsPresentationChanges) {
    test::FakeNearby list;
    list.devices = {pickerDevice(1, "Desk"), pickerDevice(2, "Phone", "ios"), pickerDevice(3, "Tablet", "android")};
    MenuBarPanel panel(MenuBarPanel::Mode::Question, new DevicePickerView(list.source()));
    auto& picker = *qobject_cast<DevicePickerView*>(panel.content());
    panel.showAt(QPoint(40, 40));
    const auto before = picker.rows();
    ASSERT_EQ(before.size(), 3U);
    QWidget* phoneRow = before[1].second;
    auto* phoneSend = phoneRow->findChild<QPushButton*>(QString::fromLatin1(DevicePickerView::SEND_PART));
    phoneSend->setFocus();
    ASSERT_EQ(panel.focusWidget(), phoneSend);

    struct Change {
        std::string what;
        shared::trust::DevicePresentation shown;
        std::optional<std::string> platform;
    };
    const std::vector<Change> changes{
        {"renamed", {.name = "Anna's phone", .shortFingerprint = "0000 0000 0000"}, "ios"},
        {"verified",
         {.name = "Anna's phone", .shortFingerprint = "0000 0000 0000", .isKnown = true, .isVerified = true},
         "ios"},
        {"a name collision found",
         {.name = "Anna's phone",
          .shortFingerprint = "0000 0000 0000",
          .isKnown = true,
          .nameUsedByAnotherDevice = true},
         "ios"},
        {"another platform",
         {.name = "Anna's phone", .shortFingerprint = "0000 0000 0000", .isKnown = true},
         "android"},
    };
    for (const Change& change : changes) {
        list.devices[1].shown = change.shown;
        list.devices[1].platform = change.platform;
        list.changed();
        EXPECT_EQ(picker.rows(), before) << change.what;
        EXPECT_EQ(panel.focusWidget(), phoneSend) << change.what;
        EXPECT_EQ(phoneRow->findChild<ui::DeviceLabel*>()->fields(), ui::DeviceLabel::Fields::of(change.shown))
            << change.what;
        EXPECT_EQ(phoneRow->findChild<ui::PlatformGlyph*>()->glyph(), ui::PlatformGlyph::glyphFor(change.platform))
            << change.what;
    }

    // The model's order is the list's order, and each device takes its own row along.
    list.set({list.devices[2], list.devices[0], list.devices[1]});
    const std::vector<std::pair<std::string, QWidget*>> reordered{before[2], before[0], before[1]};
    EXPECT_EQ(picker.rows(), reordered);
    EXPECT_EQ(panel.focusWidget(), phoneSend);
    QApplication::processEvents();
    EXPECT_LT(reordered[0].second->y(), reordered[1].second->y());
    EXPECT_LT(reordered[1].second->y(), reordered[2].second->y());
    panel.close();
}

TEST(DevicePickerTest, SendTellsTheDeviceAsListedAtThePressOnce) {
    test::FakeNearby list;
    list.devices = {pickerDevice(1, "Desk"), pickerDevice(2, "Phone", "android")};
    DevicePickerView picker(list.source());
    picker.show();
    std::vector<NearbyDevice> picks;
    QObject::connect(&picker, &DevicePickerView::picked,
                     [&picks](const NearbyDevice& device) { picks.push_back(device); });
    list.devices[1].shown.name = "Renamed phone";
    // Not told: the row still shows the old name, but the press takes the device as it stands.
    picker.rows()[1].second->findChild<QPushButton*>(QString::fromLatin1(DevicePickerView::SEND_PART))->click();
    ASSERT_EQ(picks.size(), 1U);
    EXPECT_EQ(picks.front(), list.devices[1]);
    EXPECT_TRUE(picker.isVisible()) << "the owner closes the picker, not the press";
}

TEST(DevicePickerTest, HostileNamesShowAsWritten) {
    const std::vector<std::string> names{"<b>Boss</b>", "Tom & Jerry", "a\u202Egnp.exe", "&&_x", ""};
    test::FakeNearby list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        list.devices.push_back(pickerDevice(static_cast<std::uint8_t>(i + 1), names[i]));
    }
    DevicePickerView picker(list.source());
    picker.show();
    const auto rows = picker.rows();
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* name = rows[i].second->findChild<QLabel*>(QString::fromLatin1(ui::DeviceLabel::NAME_PART));
        EXPECT_EQ(name->textFormat(), Qt::PlainText) << names[i];
    }
}

TEST(DevicePickerTest, SearchesExactlyWhileOnScreen) {
    struct Step {
        std::string what;
        std::function<void(MenuBarPanel&)> act;
        int starts;
        int stops;
    };
    test::FakeNearby list;
    auto panel = std::make_unique<MenuBarPanel>(MenuBarPanel::Mode::Picker, new DevicePickerView(list.source()));
    const std::vector<Step> steps{
        {"built, not shown", [](MenuBarPanel&) {}, 0, 0},
        {"shown", [](MenuBarPanel& p) { p.showAt(QPoint(10, 10)); }, 1, 0},
        {"shown again while open", [](MenuBarPanel& p) { p.showAt(QPoint(20, 10)); }, 1, 0},
        {"Escape", [](MenuBarPanel& p) { QTest::keyClick(&p, Qt::Key_Escape); }, 1, 1},
        {"closed again", [](MenuBarPanel& p) { p.close(); }, 1, 1},
        {"reopened", [](MenuBarPanel& p) { p.showAt(QPoint(10, 10)); }, 2, 1},
        {"closed by its owner", [](MenuBarPanel& p) { p.close(); }, 2, 2},
        {"reopened to be dropped", [](MenuBarPanel& p) { p.showAt(QPoint(10, 10)); }, 3, 2},
    };
    for (const Step& step : steps) {
        step.act(*panel);
        EXPECT_EQ(list.starts, step.starts) << step.what;
        EXPECT_EQ(list.stops, step.stops) << step.what;
    }
    panel.reset();
    EXPECT_EQ(list.stops, 3) << "a picker dropped while open ends its search";
}

TEST(DevicePickerModelTest, TwoPickersOnScreenKeepTheSearchUntilTheLastLeaves) {
    twn::test::TempFolder root;
    ui::AppSetup setup = twn::test::appSetupIn(root.path());
    ui::CapturedLog log;
    ui::AppModel::Options options;
    options.buildPlatform = shared::desktop::quietPlatform(std::make_shared<shared::desktop::QuietDnsSd>());
    options.log = &log;
    options.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
    ui::AppModel model(setup, nullptr, options);
    model.start();
    test::runQtUntil([&] { return std::holds_alternative<ui::phase::Ready>(model.phase()); });

    MenuBarPanel first(MenuBarPanel::Mode::Picker, new DevicePickerView(DevicePickerView::sourceOf(model)));
    MenuBarPanel second(MenuBarPanel::Mode::Picker, new DevicePickerView(DevicePickerView::sourceOf(model)));
    struct Step {
        std::string what;
        std::function<void()> act;
        int lookers;
        bool looking;
    };
    const std::vector<Step> steps{
        {"none open", [] {}, 0, false},
        {"the first opens", [&] { first.showAt(QPoint(10, 10)); }, 1, true},
        {"the second opens over it", [&] { second.showAt(QPoint(10, 10)); }, 2, true},
        {"the first closes", [&] { first.close(); }, 1, true},
        {"the second closes", [&] { second.close(); }, 0, false},
        {"the second opens again", [&] { second.showAt(QPoint(10, 10)); }, 1, true},
        {"and closes", [&] { second.close(); }, 0, false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(model.lookers(), step.lookers) << step.what;
        EXPECT_EQ(model.isLooking(), step.looking) << step.what;
    }
    EXPECT_TRUE(qobject_cast<DevicePickerView*>(first.content())->showsEmptyState());
    model.shutdown();
}

}  // namespace
}  // namespace twn::tray
