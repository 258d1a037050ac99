#include "tray/SettingsView.hpp"

#include "shared/desktop/UiSupport.hpp"
#include "tray/DeviceSettingsView.hpp"
#include "tray/Footnote.hpp"
#include "tray/KnownDeviceRow.hpp"
#include "tray/SettingsFixture.hpp"
#include "tray/SettingsSection.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using twn::test::runQtFor;
using twn::test::runQtUntil;
using twn::test::SeededDevice;
using twn::test::seededId;

[[maybe_unused]] const bool settingsViewTestApplication = (twn::test::QtTestApplication::ensure(), true);

template <class Part = QWidget>
Part* settingsPart(const QWidget& view, const char* name) {
    auto* found = view.findChild<Part*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no part ") + name);
    return found;
}

class SettingsViewTest : public ::testing::Test, protected twn::test::SettingsFixture {
protected:
    std::unique_ptr<SettingsView> view(ui::AppModel& model) {
        SettingsView::Options options;
        options.autostartFolder = QString::fromStdString(root / "config/autostart");
        options.preferencesPath = QString::fromStdString(root / "config/tarnwick/preferences.ini");
        options.executablePath = QStringLiteral("/usr/bin/tarnwick");
        options.log = &log;
        options.namePrompt = QStringLiteral("Workbench");
        FileManagerEntry entry{[this] { return entryOn; },
                               [this] {
                                   ++turnedOn;
                                   entryOn = true;
                               }};
        auto made = std::make_unique<SettingsView>(model, std::move(entry), std::move(options));
        made->show();
        made->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(made.get()));
        return made;
    }

    static void storeName(ui::AppModel& model, std::optional<std::string> name) {
        model.updateSettings([name](const shared::settings::Settings& current) {
            auto next = current;
            next.deviceName = name;
            return next;
        });
        runQtUntil([&] { return model.settings()->deviceName == name; });
    }

    static bool shown(const QWidget& view, const QWidget& part) { return part.isVisibleTo(&view); }

    bool entryOn = false;
    int turnedOn = 0;
};

TEST_F(SettingsViewTest, TheNameIsStoredTrimmedByReturnOrByLeavingTheFieldAndOnlySpacesClearIt) {
    enum class Commit { Return, FocusOut };
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        QString typed;
        Commit commit;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a new name by Return", std::nullopt, QStringLiteral("  Laptop  "), Commit::Return, "Laptop"},
        {"a new name by clicking elsewhere", std::nullopt, QStringLiteral("Laptop"), Commit::FocusOut, "Laptop"},
        {"spaces only clear the name", "Custom", QStringLiteral("   "), Commit::Return, std::nullopt},
        {"an emptied field clears the name", "Custom", QString(), Commit::FocusOut, std::nullopt},
    };
    auto model = startedModel();
    auto shown = view(*model);
    auto* name = settingsPart<QLineEdit>(*shown, SettingsView::NAME_PART);
    EXPECT_EQ(name->placeholderText(), QStringLiteral("Workbench"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeName(*model, c.stored);
        shown->loadFromSettings();
        EXPECT_EQ(name->text().toStdString(), c.stored.value_or(""));
        name->setFocus();
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, c.typed);
        if (c.commit == Commit::Return) {
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            settingsPart<QCheckBox>(*shown, SettingsView::RECEIVING_PART)->setFocus();
        }
        runQtUntil([&] { return model->settings()->deviceName == c.expected; });
        // The field keeps what was typed.
        EXPECT_EQ(name->text(), c.typed);
    }
}

TEST_F(SettingsViewTest, TheStoredNameWithSpacesAroundItAsksForNoChange) {
    auto model = startedModel();
    storeName(*model, "Custom");
    auto shown = view(*model);
    auto* name = settingsPart<QLineEdit>(*shown, SettingsView::NAME_PART);
    // Renamed elsewhere, and not yet published here: a change asked for now would store "Custom"
    // again, after the rename.
    model->updateSettings([](const shared::settings::Settings& current) {
        auto next = current;
        next.deviceName = "Elsewhere";
        return next;
    });
    name->setText(QStringLiteral("  Custom "));
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    runQtUntil([&] { return model->settings()->deviceName == std::optional<std::string>("Elsewhere"); });
    runQtFor(200);
    EXPECT_EQ(model->settings()->deviceName, std::optional<std::string>("Elsewhere"));
}

TEST_F(SettingsViewTest, AFieldShownBeforeTheSettingsArriveFollowsThemAndSoKeepsTheStoredName) {
    {
        auto first = startedModel();
        storeName(*first, "Custom");
        first->shutdown();
    }
    auto model = std::make_unique<ui::AppModel>(
        ui::AppSetup{dataDirectory(), ui::AppSetup::App{root / "Downloads", root / "Downloads/.tarnwick-partial"},
                     "2.5.1", ui::AppSetup::File{dataDirectory() + "/identity.key"}},
        nullptr, [this] {
            ui::AppModel::Options options;
            options.buildPlatform = shared::desktop::quietPlatform(dnsSd);
            options.log = &log;
            return options;
        }());
    auto shown = view(*model);
    auto* name = settingsPart<QLineEdit>(*shown, SettingsView::NAME_PART);
    EXPECT_EQ(name->text(), QString());
    model->start();
    runQtUntil([&] { return model->settings().has_value(); });
    EXPECT_EQ(name->text(), QStringLiteral("Custom"));
    // Leaving the field as it is then keeps the name.
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    runQtFor(200);
    EXPECT_EQ(model->settings()->deviceName, std::optional<std::string>("Custom"));
}

TEST_F(SettingsViewTest, TheFingerprintShowsOnlyWithAnIdentityAndWithoutOneNothingCanBeChanged) {
    for (const bool noIdentity : {false, true}) {
        SCOPED_TRACE(noIdentity ? "no identity" : "ready");
        twn::test::SettingsFixture fresh;
        auto model = fresh.startedModel(noIdentity);
        auto shown = view(*model);
        auto* fingerprint = settingsPart<QLabel>(*shown, SettingsView::FINGERPRINT_PART);
        auto* receiving = settingsPart<QCheckBox>(*shown, SettingsView::RECEIVING_PART);
        EXPECT_EQ(shown->isVisibleTo(shown.get()) && fingerprint->isVisibleTo(shown.get()), !noIdentity);
        if (!noIdentity) {
            EXPECT_EQ(fingerprint->text().toStdString(),
                      shared::desktop::deviceFingerprint(model->engine()->deviceId()));
            EXPECT_EQ(fingerprint->textFormat(), Qt::PlainText);
            EXPECT_TRUE(fingerprint->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
            EXPECT_TRUE(QFontInfo(fingerprint->font()).fixedPitch());
            EXPECT_TRUE(receiving->isChecked());
        } else {
            EXPECT_FALSE(receiving->isChecked());
            receiving->click();
            runQtFor(100);
            EXPECT_FALSE(receiving->isChecked());
        }
    }
}

TEST_F(SettingsViewTest, ReceivingTogglesShowWhatTheCorePublishedAndPreferencesAreWrittenAtOnce) {
    auto model = startedModel();
    auto shown = view(*model);
    auto* receiving = settingsPart<QCheckBox>(*shown, SettingsView::RECEIVING_PART);
    auto* knownOnly = settingsPart<QCheckBox>(*shown, SettingsView::KNOWN_ONLY_PART);
    ASSERT_TRUE(receiving->isChecked());
    ASSERT_FALSE(knownOnly->isChecked());
    receiving->click();
    knownOnly->click();
    runQtUntil([&] { return !model->settings()->receiving && model->settings()->knownDevicesOnly; });
    EXPECT_FALSE(receiving->isChecked());
    EXPECT_TRUE(knownOnly->isChecked());
    // The other fields of the settings are carried over.
    EXPECT_EQ(model->settings()->showReceivedOnHome, shared::settings::Settings{}.showReceivedOnHome);

    auto* notify = settingsPart<QCheckBox>(*shown, SettingsView::NOTIFY_PART);
    auto* showReceived = settingsPart<QCheckBox>(*shown, SettingsView::SHOW_RECEIVED_PART);
    ASSERT_TRUE(notify->isChecked());
    ASSERT_FALSE(showReceived->isChecked());
    notify->click();
    showReceived->click();
    const ui::Preferences written(QString::fromStdString(root / "config/tarnwick/preferences.ini"));
    EXPECT_FALSE(written.notifyAboutTransfers());
    EXPECT_TRUE(written.showReceivedInFileManager());
    EXPECT_FALSE(notify->isChecked());
    EXPECT_TRUE(showReceived->isChecked());
}

TEST_F(SettingsViewTest, OpenAtLoginShowsTheEntryAsItIsAfterEveryChangeAndLogsAFailure) {
    auto model = startedModel();
    auto shown = view(*model);
    auto* toggle = settingsPart<QCheckBox>(*shown, SettingsView::OPEN_AT_LOGIN_PART);
    const QString entry = QString::fromStdString(root / "config/autostart/tarnwick.desktop");
    ASSERT_FALSE(toggle->isChecked());

    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(QFile::exists(entry));
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(log.lines().empty());

    // A file where the autostart folder should be: the entry cannot be written.
    ASSERT_TRUE(QDir(QString::fromStdString(root / "config/autostart")).removeRecursively());
    QFile blocker(QString::fromStdString(root / "config/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown->opensAtLogin());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("Tarnwick: open at login could not be changed: ", 0), 0U) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("Tarnwick: open at login could not be changed: ").size());
}

TEST_F(SettingsViewTest, TheFileManagerRowOffersToTurnTheEntryOnUntilItIsOn) {
    auto model = startedModel();
    auto shown = view(*model);
    auto* on = settingsPart<QLabel>(*shown, SettingsView::FILE_MANAGER_ON_PART);
    auto* turnOn = settingsPart<QPushButton>(*shown, SettingsView::FILE_MANAGER_TURN_ON_PART);
    auto* note = settingsPart<SettingsSection>(*shown, SettingsView::GENERAL_PART)->footnote();
    const auto expect = [&](bool entry) {
        EXPECT_EQ(shown->inFileManager(), entry);
        EXPECT_EQ(on->isVisibleTo(shown.get()), entry);
        EXPECT_EQ(turnOn->isVisibleTo(shown.get()), !entry);
        EXPECT_EQ(note->isVisibleTo(shown.get()), !entry);
    };
    expect(false);
    EXPECT_EQ(turnOn->text(), QStringLiteral("Turn On\u2026"));
    EXPECT_EQ(note->text(), SettingsView::fileManagerNote());
    turnOn->click();
    EXPECT_EQ(turnedOn, 1);
    expect(true);
    EXPECT_EQ(on->text(), QStringLiteral("On"));

    // Removed outside the program: the next refresh (showing, coming back to the program) says so.
    entryOn = false;
    shown->refreshSystemState();
    expect(false);
    shown->hide();
    entryOn = true;
    shown->show();
    expect(true);
}

TEST_F(SettingsViewTest, KnownDevicesAreListedInTheModelsOrderOrTheListSaysHowOneGetsThere) {
    {
        twn::test::SettingsFixture empty;
        auto model = empty.startedModel();
        auto shown = view(*model);
        EXPECT_TRUE(shown->deviceRows().empty());
        auto* none = settingsPart<QLabel>(*shown, SettingsView::NO_DEVICES_PART);
        EXPECT_TRUE(none->isVisibleTo(shown.get()));
        EXPECT_EQ(none->text(),
                  QStringLiteral("A device appears here once you accept something from it or send to it."));
        EXPECT_EQ(settingsPart<QLabel>(*shown, SettingsView::VERSION_PART)->text(), QStringLiteral("2.5.1"));
    }
    SeededDevice older(1, "Older");
    older.lastSeen = 100;
    SeededDevice newer(2, "Newer");
    newer.verified = true;
    newer.platform = "android";
    newer.lastSeen = 200;
    seed({older, newer});
    auto model = startedModel(false, 2);
    auto shown = view(*model);
    EXPECT_FALSE(settingsPart<QLabel>(*shown, SettingsView::NO_DEVICES_PART)->isVisibleTo(shown.get()));
    const auto rows = shown->deviceRows();
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].first, shared::desktop::deviceIdHex(seededId(2)));
    EXPECT_EQ(rows[1].first, shared::desktop::deviceIdHex(seededId(1)));

    // A row opens its device's page; going back shows the list, with the same rows.
    KnownDeviceRow* firstRow = rows[0].second;
    shown->deviceLink(rows[1].first)->click();
    ASSERT_NE(shown->devicePage(), nullptr);
    EXPECT_EQ(shown->devicePage()->idHex(), rows[1].first);
    EXPECT_TRUE(shown->devicePage()->isVisibleTo(shown.get()));
    settingsPart<QAbstractButton>(*shown->devicePage(), DeviceSettingsView::BACK_PART)->click();
    EXPECT_EQ(shown->devicePage(), nullptr);
    ASSERT_EQ(shown->deviceRows().size(), 2U);
    EXPECT_EQ(shown->deviceRows()[0].second, firstRow);
    EXPECT_TRUE(firstRow->isVisibleTo(shown.get()));
}

}  // namespace
}  // namespace twn::tray
