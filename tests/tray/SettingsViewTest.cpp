/*
 * Drives a settings window built over an app model that the fixture starts on a real core in the
 * test's temporary folder, finding each widget by its object name and acting on it with QTest
 * clicks and key presses. After each action the test runs the Qt event loop until the model, the
 * preference and autostart files, or the window's own state show the result, since settings pass
 * through the core and preferences are written off the Qt thread. The model must be started, or at
 * least built, before `view` makes the window, and folders are blocked with files before the
 * window acts so that a change fails. The last test checks on its own how a section breaks a
 * failure that quotes a long path into lines.
 */
#include "tray/SettingsView.hpp"

#include "shared/desktop/UiSupport.hpp"
#include "tray/DeviceSettingsView.hpp"
#include "tray/FileManagerIntegration.hpp"
#include "tray/Footnote.hpp"
#include "tray/KnownDeviceRow.hpp"
#include "tray/MenuModel.hpp"
#include "tray/SettingsFixture.hpp"
#include "tray/SettingsSection.hpp"
#include "ui/launch/Autostart.hpp"
#include "ui/launch/Preferences.hpp"
#include "ui/texts/NotReadyTexts.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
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

// Runs once when this file's statics are set up, so a Qt application exists before any test makes
// a widget; the comma operator turns the call into a value that can initialise a const.
[[maybe_unused]] const bool settingsViewTestApplication = (twn::test::QtTestApplication::ensure(), true);

// Searches every level below `view` for a child with that object name and type; a missing part
// throws with its name, so the test fails with a message instead of using a null pointer.
template <class Part = QWidget>
Part* settingsPart(const QWidget& view, const char* name) {
    auto* found = view.findChild<Part*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no part ") + name);
    return found;
}

// Each test gets its own fixture and so its own temporary folder, log and desktop choices; `view`
// and `block` use these, not those of any other fixture a test makes.
class SettingsViewTest : public ::testing::Test, protected twn::test::SettingsFixture {
protected:
    // The name prompt set here is what the name field shows as its placeholder. The window is
    // shown and made active before it is handed out, so that focus changes and key presses reach
    // its fields.
    std::unique_ptr<SettingsView> view(ui::AppModel& model) {
        SettingsView::Options options;
        options.log = &log;
        options.namePrompt = QStringLiteral("Workbench");
        auto made = std::make_unique<SettingsView>(model, choices(), std::move(options));
        made->show();
        made->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(made.get()));
        return made;
    }

    // Goes through the model, as the window does, and waits until the model publishes the name, so
    // that a window loaded after this call sees it; the name is captured by value, so the update
    // function holds its own copy.
    static void storeName(ui::AppModel& model, std::optional<std::string> name) {
        model.updateSettings([name](const shared::settings::Settings& current) {
            auto next = current;
            next.deviceName = name;
            return next;
        });
        runQtUntil([&] { return model.settings()->deviceName == name; });
    }

    static bool shown(const QWidget& view, const QWidget& part) { return part.isVisibleTo(&view); }

    /// Puts a file where the folder `relative` should be: nothing can be written inside it, root's
    /// writes included.
    void block(const std::string& relative) const {
        // Whatever stands at the path, a folder with an entry in it included, is removed first;
        // only then can a plain file take its place, and any later attempt to make the folder
        // there fails.
        std::filesystem::remove_all(root / relative);
        std::filesystem::create_directories(std::filesystem::path(root / relative).parent_path());
        std::ofstream(root / relative) << "not a folder\n";
    }

    /// Presses "Turn On…" and says yes to the question it asks.
    static void turnOnFileManager(SettingsView& view) {
        settingsPart<QAbstractButton>(view, SettingsView::FILE_MANAGER_TURN_ON_PART)->click();
        // The question is made when the button is pressed, so it is null until then.
        runQtUntil([&] { return view.fileManagerQuestion() != nullptr && view.fileManagerQuestion()->isVisible(); });
        for (QAbstractButton* button : view.fileManagerQuestion()->buttons()) {
            // The button is picked by its text, since the question offers more than one; `return`
            // ends the search at the first match.
            if (button->text() == QString::fromUtf8(FileManagerIntegration::ADD_YES)) return button->click();
        }
        FAIL() << "no Add button";
    }

    /// The line that says what failed in the section `part` of `page`; empty while none shows.
    static QString problemIn(const QWidget& page, const char* part) {
        // Throws, through settingsPart, if the page has no section by that name.
        return settingsPart<SettingsSection>(page, part)->problem();
    }
};

// Each case first stores a name, reloads the field from it and checks it shows that name or is
// empty, then replaces the text and commits it either by Return or by moving the focus away. For
// example "  Laptop  " committed by Return is stored as "Laptop", and "   " stores no name at all.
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
    // Set by the `namePrompt` option in `view`.
    EXPECT_EQ(name->placeholderText(), QStringLiteral("Workbench"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeName(*model, c.stored);
        // Without this reload the field would still hold the text typed in the case before.
        shown->loadFromSettings();
        EXPECT_EQ(name->text().toStdString(), c.stored.value_or(""));
        name->setFocus();
        name->selectAll();
        // Selecting all before Backspace empties the field whatever it held, stored name or
        // leftover text.
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, c.typed);
        if (c.commit == Commit::Return) {
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            // Giving the focus to another part makes the name field lose it, which is the second
            // way a name is committed.
            settingsPart<QCheckBox>(*shown, SettingsView::RECEIVING_PART)->setFocus();
        }
        // Waits on the model and not on the field: the field alone shows only what was typed.
        runQtUntil([&] { return model->settings()->deviceName == c.expected; });
        // The field keeps what was typed.
        EXPECT_EQ(name->text(), c.typed);
    }
}

// The field trimmed equals the name the window last saw, so the window must not ask for a change
// even though the model is being moved to another name at the same time.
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
    // Trimmed, this is "Custom", the name the window was loaded with.
    name->setText(QStringLiteral("  Custom "));
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    runQtUntil([&] { return model->settings()->deviceName == std::optional<std::string>("Elsewhere"); });
    // The first wait can end before a wrongly queued change lands; this pause gives one time to
    // overwrite "Elsewhere", which the check after it would then catch.
    runQtFor(200);
    EXPECT_EQ(model->settings()->deviceName, std::optional<std::string>("Elsewhere"));
}

TEST_F(SettingsViewTest, AFieldShownBeforeTheSettingsArriveFollowsThemAndSoKeepsTheStoredName) {
    {
        // The first model stores the name in the shared data folder and shuts down before the
        // block ends, so the second model reads it from disk over the same folder.
        auto first = startedModel();
        storeName(*first, "Custom");
        first->shutdown();
    }
    // Built by hand rather than by startedModel, which starts the model and waits; here the window
    // must exist before the model starts, so it is shown with no settings yet.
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
    // No settings have arrived, so the field has nothing to show.
    EXPECT_EQ(name->text(), QString());
    model->start();
    runQtUntil([&] { return model->settings().has_value(); });
    // Once the settings arrive the field takes the stored name; had it kept the empty text,
    // pressing Return below would clear the name.
    EXPECT_EQ(name->text(), QStringLiteral("Custom"));
    // Leaving the field as it is then keeps the name.
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    runQtFor(200);
    EXPECT_EQ(model->settings()->deviceName, std::optional<std::string>("Custom"));
}

TEST_F(SettingsViewTest, WithoutTheCoreTheStoredValuesShowGreyedUnderWhatHoldsItAndTheFingerprintOnlyWithIt) {
    // Each round uses a fresh fixture with its own folder, so the stored settings, the seeded
    // device and the missing identity of one round cannot reach the other; the window still uses
    // this test's log and choices.
    for (const bool noIdentity : {false, true}) {
        SCOPED_TRACE(noIdentity ? "no identity" : "ready");
        twn::test::SettingsFixture fresh;
        // Not the defaults, so the window shows what is stored and not what it would show without it.
        shared::settings::SettingsRepository::Stored stored;
        stored.deviceName = "Attic";
        stored.receiving = false;
        stored.knownDevicesOnly = true;
        fresh.storeSettings(stored);
        fresh.seed({SeededDevice(5, "Desk")});
        // One known device is awaited, so the seeded row is listed before the window is made.
        auto model = fresh.startedModel(noIdentity, 1);
        auto shown = view(*model);
        auto* fingerprint = settingsPart<QLabel>(*shown, SettingsView::FINGERPRINT_PART);
        auto* name = settingsPart<QLineEdit>(*shown, SettingsView::NAME_PART);
        auto* receiving = settingsPart<QCheckBox>(*shown, SettingsView::RECEIVING_PART);
        auto* knownOnly = settingsPart<QCheckBox>(*shown, SettingsView::KNOWN_ONLY_PART);
        // The fingerprint comes from the running core's device id, so it only shows when there is
        // an identity.
        EXPECT_EQ(fingerprint->isVisibleTo(shown.get()), !noIdentity);
        EXPECT_EQ(name->text(), QStringLiteral("Attic"));
        EXPECT_FALSE(receiving->isChecked());
        EXPECT_TRUE(knownOnly->isChecked());
        ASSERT_EQ(shown->deviceRows().size(), 1U);
        // Each row pairs a device's hex id with its widgets; the seeded device 5 must be the only
        // row.
        EXPECT_EQ(shown->deviceRows().front().first, seededId(5).hex());
        // Only the core changes these; the desktop's own choices change without it.
        for (QWidget* part :
             std::initializer_list<QWidget*>{name, receiving, knownOnly, shown->deviceLink(seededId(5).hex())}) {
            // The object name is printed on failure to tell which of the four parts is wrong.
            EXPECT_EQ(part->isEnabled(), !noIdentity) << part->objectName().toStdString();
        }
        for (const char* part :
             {SettingsView::SHOW_RECEIVED_PART, SettingsView::NOTIFY_PART, SettingsView::OPEN_AT_LOGIN_PART}) {
            EXPECT_TRUE(settingsPart<QCheckBox>(*shown, part)->isEnabled()) << part;
        }
        const QString notice = settingsPart<SettingsSection>(*shown, SettingsView::THIS_COMPUTER_PART)->notice();
        if (!noIdentity) {
            EXPECT_EQ(notice, QString());
            EXPECT_EQ(fingerprint->text().toStdString(),
                      shared::desktop::deviceFingerprint(model->engine()->deviceId()));
            EXPECT_EQ(fingerprint->textFormat(), Qt::PlainText);
            EXPECT_TRUE(fingerprint->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
            EXPECT_TRUE(QFontInfo(fingerprint->font()).fixedPitch());
        } else {
            // In the menu's words, which say why nothing can be sent.
            EXPECT_EQ(notice.toStdString(), std::string(ui::NotReadyTexts::NO_IDENTITY) +
                                                " The greyed settings can be changed once Tarnwick runs.");
        }
    }
}

TEST_F(SettingsViewTest, ReceivingTogglesShowWhatTheCorePublishedAndPreferencesAreWrittenAtOnce) {
    auto model = startedModel();
    auto shown = view(*model);
    auto* receiving = settingsPart<QCheckBox>(*shown, SettingsView::RECEIVING_PART);
    auto* knownOnly = settingsPart<QCheckBox>(*shown, SettingsView::KNOWN_ONLY_PART);
    // These assertions pin the starting values the clicks below flip: receiving on and known
    // devices only off.
    ASSERT_TRUE(receiving->isChecked());
    ASSERT_FALSE(knownOnly->isChecked());
    receiving->click();
    knownOnly->click();
    // Both flags travel through the core; the boxes are checked only once the model has published
    // them.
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
    // Shown as clicked at once, and written off the Qt thread.
    EXPECT_FALSE(notify->isChecked());
    EXPECT_TRUE(showReceived->isChecked());
    // Reads the preferences file under the test folder, the same file the desktop choices write.
    const ui::Preferences written(QString::fromStdString(root / "config/tarnwick/preferences.ini"));
    runQtUntil([&] { return !written.notifyAboutTransfers() && written.showReceivedInFileManager(); });
    // Waits for both the file and the choices object, so neither lags behind the other.
    runQtUntil([&] { return !choices().notifyAboutTransfers() && choices().showReceivedInFileManager(); });
    EXPECT_FALSE(notify->isChecked());
    EXPECT_TRUE(showReceived->isChecked());

    // Edited by hand while the window is open: the window follows the file.
    ASSERT_TRUE(ui::Preferences(written.path()).setNotifyAboutTransfers(true));
    runQtUntil([&] { return notify->isChecked(); });
}

TEST_F(SettingsViewTest, OpenAtLoginShowsTheEntryAsItIsAfterEveryChangeAndLogsAFailure) {
    auto model = startedModel();
    auto shown = view(*model);
    auto* toggle = settingsPart<QCheckBox>(*shown, SettingsView::OPEN_AT_LOGIN_PART);
    // The entry the toggle writes and removes, under the test folder.
    const QString entry = QString::fromStdString(root / "config/autostart/tarnwick.desktop");
    ASSERT_FALSE(toggle->isChecked());

    toggle->click();
    // Waits on the window's own record of the entry, then checks the box and the file agree with
    // it.
    runQtUntil([&] { return shown->opensAtLogin(); });
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(QFile::exists(entry));
    toggle->click();
    runQtUntil([&] { return !shown->opensAtLogin(); });
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(QFile::exists(entry));
    // Successful changes log nothing, so the single line expected below can only come from the
    // failure.
    EXPECT_TRUE(log.lines().empty());

    // Removed and written again by another program: the toggle follows.
    ASSERT_TRUE(ui::Autostart(QString::fromStdString(root / "config/autostart")).enable("/usr/bin/tarnwick").made);
    runQtUntil([&] { return toggle->isChecked(); });
    ASSERT_TRUE(ui::Autostart(QString::fromStdString(root / "config/autostart")).disable().made);
    runQtUntil([&] { return !toggle->isChecked(); });

    // A file where the autostart folder should be: the entry cannot be written.
    block("config/autostart");
    toggle->click();
    runQtUntil([&] { return !log.lines().empty(); });
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown->opensAtLogin());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    // `rfind` from position 0 only matches at the start, so this is a starts-with test; the next
    // line checks that a reason follows the prefix.
    EXPECT_EQ(lines[0].rfind("Tarnwick: open at login could not be changed: ", 0), 0U) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("Tarnwick: open at login could not be changed: ").size());
}

TEST_F(SettingsViewTest, TheFileManagerRowOffersToTurnTheEntryOnUntilItIsOn) {
    auto model = startedModel();
    auto shown = view(*model);
    auto* on = settingsPart<QLabel>(*shown, SettingsView::FILE_MANAGER_ON_PART);
    auto* turnOn = settingsPart<QPushButton>(*shown, SettingsView::FILE_MANAGER_TURN_ON_PART);
    auto* note = settingsPart<SettingsSection>(*shown, SettingsView::GENERAL_PART)->footnote();
    // The row shows exactly one of "On" and the button, and the note only while the entry is off;
    // all four are checked together.
    const auto expect = [&](bool entry) {
        EXPECT_EQ(shown->inFileManager(), entry);
        EXPECT_EQ(on->isVisibleTo(shown.get()), entry);
        EXPECT_EQ(turnOn->isVisibleTo(shown.get()), !entry);
        EXPECT_EQ(note->isVisibleTo(shown.get()), !entry);
    };
    expect(false);
    EXPECT_EQ(turnOn->text(), QStringLiteral("Turn On\u2026"));
    EXPECT_EQ(note->text(), SettingsView::fileManagerNote());
    // It asks first, as the menu's entry does; "Not Now" writes nothing.
    turnOn->click();
    runQtUntil([&] { return shown->fileManagerQuestion() != nullptr && shown->fileManagerQuestion()->isVisible(); });
    EXPECT_EQ(shown->fileManagerQuestion()->text(), QString::fromUtf8(FileManagerIntegration::ADD_QUESTION));
    // Rejecting the question is the "Not Now" answer; the pause lets any wrongly started write
    // land before the row is checked.
    shown->fileManagerQuestion()->reject();
    runQtFor(200);
    expect(false);
    turnOnFileManager(*shown);
    runQtUntil([&] { return shown->inFileManager(); });
    expect(true);
    EXPECT_EQ(on->text(), QStringLiteral("On"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root / "share/applications/tarnwick-share.desktop")));

    // Removed outside the program, while the window is open or hidden: it says so.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(root / "share/applications/tarnwick-share.desktop")));
    runQtUntil([&] { return !shown->inFileManager(); });
    expect(false);
    shown->hide();
    // The entry is added through the shared choices object rather than the window; the window's
    // state follows even while it is hidden, and shows right when shown again.
    choices().addToFileManager();
    runQtUntil([&] { return shown->inFileManager(); });
    shown->show();
    expect(true);
}

// What the user sees when what they asked cannot be made: the line under the section of the row
// they changed, which stays until a change there is made; the row shows what stands.
TEST_F(SettingsViewTest, AChangeThatCannotBeMadeSaysWhatFailedUnderItsSection) {
    struct Case {
        const char* name;
        /// The model has found no identity, so the core does not run.
        bool noIdentity;
        std::function<void(SettingsView&)> act;
        const char* section;
        QString said;
    };
    // Makes an action that clicks the named button, so most cases can share one shape.
    const auto click = [](const char* part) {
        return [part](SettingsView& view) { settingsPart<QAbstractButton>(view, part)->click(); };
    };
    const QString notRunning =
        QStringLiteral(" could not be changed: ") + QString::fromLatin1(ui::NOT_RUNNING) + QLatin1Char('.');
    const std::vector<Case> cases = {
        {"notifications", false, click(SettingsView::NOTIFY_PART), SettingsView::RECEIVING_SECTION_PART,
         QStringLiteral("\u201cNotifications\u201d could not be changed: Cannot create the folder %1.")
             .arg(QString::fromStdString(root / "config/tarnwick"))},
        {"show received files", false, click(SettingsView::SHOW_RECEIVED_PART), SettingsView::RECEIVING_SECTION_PART,
         QStringLiteral("\u201cShow received files in the file manager\u201d could not be changed: Cannot create the "
                        "folder %1.")
             .arg(QString::fromStdString(root / "config/tarnwick"))},
        {"open at login", false, click(SettingsView::OPEN_AT_LOGIN_PART), SettingsView::GENERAL_PART,
         QStringLiteral("\u201cOpen at login\u201d could not be changed: Cannot create the folder %1.")
             .arg(QString::fromStdString(root / "config/autostart"))},
        {"the file manager's entry", false, turnOnFileManager, SettingsView::GENERAL_PART,
         QStringLiteral("Tarnwick could not be added to the file manager. Cannot create the folder %1.")
             .arg(QString::fromStdString(root / "share/applications"))},
        // Greyed without a core: nothing is asked of it, so no change fails.
        {"receiving without a core", true, click(SettingsView::RECEIVING_PART), SettingsView::RECEIVING_SECTION_PART,
         QString()},
        {"known devices only without a core", true, click(SettingsView::KNOWN_ONLY_PART),
         SettingsView::RECEIVING_SECTION_PART, QString()},
        {"the name without a core", true,
         [](SettingsView& view) {
             auto* field = settingsPart<QLineEdit>(view, SettingsView::NAME_PART);
             field->setFocus();
             QTest::keyClicks(field, QStringLiteral("Renamed"));
             QTest::keyClick(field, Qt::Key_Return);
         },
         SettingsView::THIS_COMPUTER_PART, QString()},
    };
    // All three folders are blocked before any model or window is made, so every desktop change in
    // the ready round fails, each naming its own folder.
    block("config/tarnwick");
    block("config/autostart");
    block("share/applications");
    for (const bool noIdentity : {false, true}) {
        twn::test::SettingsFixture other;
        // The no-identity round uses another fixture's model, so the folder in place of the key
        // file is made there and this fixture's identity stays readable for the model started at
        // the end.
        auto model = noIdentity ? other.startedModel(true) : startedModel();
        auto shown = view(*model);
        for (const Case& c : cases) {
            // Each case runs only in the round that matches its `noIdentity` flag.
            if (c.noIdentity != noIdentity) continue;
            SCOPED_TRACE(c.name);
            c.act(*shown);
            // A case expecting no line cannot wait for one, so it waits a fixed time and then
            // checks the line is still empty.
            if (c.said.isEmpty()) {
                runQtFor(100);
            } else {
                runQtUntil([&] { return !problemIn(*shown, c.section).isEmpty(); });
            }
            EXPECT_EQ(problemIn(*shown, c.section), c.said);
        }
        // Nothing shows as changed.
        runQtFor(200);
        // After every failed or refused change, each part still shows its starting value:
        // notifications on, the rest off, and the name empty.
        EXPECT_TRUE(settingsPart<QCheckBox>(*shown, SettingsView::NOTIFY_PART)->isChecked());
        EXPECT_FALSE(settingsPart<QCheckBox>(*shown, SettingsView::SHOW_RECEIVED_PART)->isChecked());
        EXPECT_FALSE(settingsPart<QCheckBox>(*shown, SettingsView::OPEN_AT_LOGIN_PART)->isChecked());
        EXPECT_FALSE(shown->inFileManager());
        EXPECT_TRUE(settingsPart<QCheckBox>(*shown, SettingsView::RECEIVING_PART)->isChecked());
        EXPECT_FALSE(settingsPart<QCheckBox>(*shown, SettingsView::KNOWN_ONLY_PART)->isChecked());
        EXPECT_EQ(settingsPart<QLineEdit>(*shown, SettingsView::NAME_PART)->text(), QString());
    }

    // Once the folder is back, the same change is made and the line goes.
    auto model = startedModel();
    auto shown = view(*model);
    settingsPart<QCheckBox>(*shown, SettingsView::NOTIFY_PART)->click();
    runQtUntil([&] { return !problemIn(*shown, SettingsView::RECEIVING_SECTION_PART).isEmpty(); });
    // Removes the file that stood in place of the preferences folder, so the next click can make
    // the folder.
    std::filesystem::remove(root / "config/tarnwick");
    settingsPart<QCheckBox>(*shown, SettingsView::NOTIFY_PART)->click();
    runQtUntil([&] { return problemIn(*shown, SettingsView::RECEIVING_SECTION_PART).isEmpty(); });
    // The line clearing is not enough: the choice itself must now be off.
    runQtUntil([&] { return !choices().notifyAboutTransfers(); });
}

// A change the core keeps in memory but cannot store is in effect until Tarnwick quits: the line says
// that, and why it was not saved, never that it could not be changed.
TEST_F(SettingsViewTest, AChangeMadeButNotSavedSaysItHoldsUntilTarnwickQuitsAndWhy) {
    struct Case {
        const char* name;
        /// The settings cannot be read at the start (and so are never written over), rather than
        /// written after it.
        bool unreadableAtStart;
        // The start of the reason expected after the opening parenthesis of the line.
        const char* why;
    };
    const Case cases[] = {
        {"the write fails", false, "document settings.json: "},
        {"unreadable at the start", true,
         "document settings.json could not be read when Tarnwick started, and is kept as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        twn::test::SettingsFixture fixture;
        // A folder in the document's place: it cannot be read, nor replaced, even by root.
        const std::string document =
            fixture.dataDirectory() + "/" + std::string(shared::desktop::DataFolder::DOCUMENTS) + "/settings.json";
        // Made before the model starts, so the core cannot read the settings at all.
        if (c.unreadableAtStart) std::filesystem::create_directories(document + "/in-the-way");
        auto model = fixture.startedModel();
        // Made after the model starts, so the settings were read and only the later write fails.
        if (!c.unreadableAtStart) std::filesystem::create_directories(document + "/in-the-way");
        auto shown = view(*model);
        auto* knownOnly = settingsPart<QCheckBox>(*shown, SettingsView::KNOWN_ONLY_PART);
        // Kept so the check below does not depend on the default value.
        const bool before = knownOnly->isChecked();
        knownOnly->click();
        runQtUntil([&] { return !problemIn(*shown, SettingsView::RECEIVING_SECTION_PART).isEmpty(); });
        const QString said = problemIn(*shown, SettingsView::RECEIVING_SECTION_PART);
        EXPECT_TRUE(said.startsWith(QStringLiteral("\u201cKnown devices only\u201d is changed, but only until Tarnwick "
                                                   "quits: the change could not be saved (") +
                                    QString::fromUtf8(c.why)))
            << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("could not be changed"))) << said.toStdString();
        // The box shows the flipped value even though saving failed, since the core holds the
        // change in memory.
        EXPECT_NE(knownOnly->isChecked(), before) << "the change is in effect";
    }
}

TEST(SettingsSectionTest, AFailureThatQuotesAPathIsBrokenBetweenItsFoldersAndReadWhole) {
    const QString path = QStringLiteral("/tmp/twn-test-KkcUG8/config/tarnwick/a-rather-long-folder/and/deeper");
    const QString said =
        QStringLiteral("\u201cNotifications\u201d could not be changed: Cannot create the folder %1.").arg(path);
    // In a column that scrolls, as the settings window holds its sections.
    QScrollArea column;
    // A resizable widget with no horizontal scroll bar is held to the viewport's width, so the
    // long path cannot widen the section and must be broken into lines.
    column.setWidgetResizable(true);
    column.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* section = new SettingsSection;
    column.setWidget(section);
    column.resize(240, 400);
    // Set before the window is shown; the short run after exposure lets the layout settle and the
    // breaks be made at the final width.
    section->setProblem(said);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    runQtFor(50);
    // The problem as asked for is kept whole; the line breaks live only in the label's text.
    EXPECT_EQ(section->problem(), said);

    const auto* line = section->findChild<QLabel*>(QString::fromLatin1(SettingsSection::PROBLEM_PART));
    ASSERT_NE(line, nullptr);
    // The breaks are newline characters in the label's text, so splitting on them gives the lines
    // as shown.
    const QStringList lines = line->text().split(QLatin1Char('\n'));
    const QFontMetrics metrics(line->font());
    for (const QString& each : lines) {
        // Every line must fit inside the label's contents width.
        EXPECT_LE(metrics.horizontalAdvance(each), line->contentsRect().width()) << each.toStdString();
        // Never a line that ends in a path's leading '/' alone.
        EXPECT_FALSE(each.endsWith(QStringLiteral(" /"))) << each.toStdString();
    }
    // Every line of the path but its last ends between two folders.
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const QString& each) { return each.contains(QStringLiteral("/tmp")); });
    ASSERT_NE(first, lines.end()) << line->text().toStdString();
    // At least three lines from the first path line on, so the path was broken at least twice.
    ASSERT_GT(lines.end() - first, 2) << line->text().toStdString();
    for (auto at = first; at + 1 != lines.end(); ++at) EXPECT_TRUE(at->endsWith(QLatin1Char('/'))) << at->toStdString();
    QStringList pathLines(first, lines.end());
    // The first path line loses the words before the path, so only the path's own pieces are
    // joined below.
    pathLines.front() = pathLines.front().mid(pathLines.front().indexOf(QStringLiteral("/tmp")));
    // Joined with nothing between them the pieces give back the path and the closing full stop:
    // the breaks add newlines and remove no character, for example "…/config/" then "tarnwick/…/"
    // then "and/deeper.".
    EXPECT_EQ(pathLines.join(QString()), path + QLatin1Char('.'));
    // The lines are all shown: the section is as tall as they are.
    EXPECT_GE(line->height(), lines.size() * metrics.lineSpacing());
}

}  // namespace
}  // namespace twn::tray
