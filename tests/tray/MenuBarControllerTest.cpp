/*
 * Tests the tray menu controller against a fixture that plays the app model and the desktop. The
 * Source lambdas build a fresh MenuState from the fixture's fields on every call, and each action
 * the controller asks for is appended as a string to `calls`. The Options lambdas give the
 * controller a settings window, file manager integration and tray detection. A test sets fields,
 * builds a controller, triggers menu actions or dialog buttons, then checks `calls`, the entries
 * or the widgets. Because state is read through lambdas, changing a field and calling refresh() is
 * how a test moves the model on.
 */
#include "tray/MenuBarController.hpp"

#include "shared/desktop/QuietPlatform.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "support/TempFolder.hpp"
#include "tray/DevicePickerView.hpp"
#include "tray/FakeNearby.hpp"
#include "tray/MenuBarPanel.hpp"
#include "tray/TransfersPanel.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/TestAppSetup.hpp"
#include "ui/launch/Configuration.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/texts/Icons.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using core::session::Paused;
using shared::app::ActiveTransfer;
using shared::app::NearbyDevice;
using shared::app::WaitingTransfer;
namespace active_status = shared::app::active_status;

// Runs QtTestApplication::ensure() during static initialisation, so a Qt application exists before
// any test builds a widget. The comma expression only turns that call into a bool that can be
// stored.
[[maybe_unused]] const bool menuBarControllerTestApplication = (test::QtTestApplication::ensure(), true);

// Fixed ids for the single outgoing and single incoming transfer the tests list, built from
// repeated characters so `calls` can be compared exactly. The incoming id ends in the same 32 '4's
// that controllerOffer uses for its TransferId.
const std::string CONTROLLER_OUT_ID = "out:" + std::string(32, 'f');
const std::string CONTROLLER_IN_ID = "in:" + std::string(64, '3') + ":" + std::string(32, '4');

// Fills every one of the 32 digest bytes with `seed`, so equal seeds give equal ids and different
// seeds give distinct ones. Seed 9 is "Desk", 10 is "Phone" and 3 is the waiting transfer's
// sender.
DeviceId controllerDeviceId(std::uint8_t seed) {
    std::array<std::uint8_t, 32> digest{};
    digest.fill(seed);
    return DeviceId::fromDigest(digest);
}

// Only the name varies between devices. That name is what the sendFiles and sendText lambdas write
// into `calls`, as in "text hello to Desk".
NearbyDevice controllerDevice(std::uint8_t seed, std::string name) {
    return NearbyDevice{
        controllerDeviceId(seed), "linux",
        shared::trust::DevicePresentation{.name = std::move(name), .shortFingerprint = "0000 0000 0000"}};
}

// A one-file offer of 4000 bytes, shared by every transfer the fixture builds; only the file name
// changes between them.
Offer controllerOffer(std::string name) {
    return Offer{TransferId(std::string(32, '4')),
                 {OfferItem{ItemKind::File, 4000, std::move(name), std::nullopt, std::nullopt}}};
}

/// The model's lists, and what the controller asked of the transfers and the core.
class MenuBarControllerTest : public ::testing::Test {
protected:
    // Every test starts with exactly one nearby device, "Desk", so pickFirst sends to it unless
    // the test changes `nearby.devices`.
    MenuBarControllerTest() { nearby.devices = {controllerDevice(9, "Desk")}; }
    // Clears the clipboard so text set by one test cannot reach the next.
    ~MenuBarControllerTest() override { QGuiApplication::clipboard()->clear(); }

    // The pause callback's bool picks the word: true records "pause <id>", false records "resume
    // <id>". The callbacks capture `this`, so a transfer must not outlive the fixture.
    ActiveTransfer active(const std::string& id, ActiveTransfer::Status status, std::string name = "photo.jpg") {
        return ActiveTransfer(
            id, false, "Desk", controllerOffer(std::move(name)), std::move(status),
            [this, id](bool here) { calls.push_back((here ? "pause " : "resume ") + id); },
            [this, id] { calls.push_back("cancel " + id); });
    }
    // The incoming transfer from "R&D laptop". The ampersand in that name lets the cancel question
    // check that it is shown as plain text. `paused` is empty by default; passing a Paused value
    // makes its submenu offer Resume instead of Pause.
    WaitingTransfer waitingOne(std::optional<Paused> paused = std::nullopt) {
        return WaitingTransfer(
            CONTROLLER_IN_ID, controllerDeviceId(3), "R&D laptop", controllerOffer("film.mkv"), 1000, 4000, 0, paused,
            [this](bool here) { calls.push_back((here ? "pause " : "resume ") + CONTROLLER_IN_ID); },
            [this] { calls.push_back("cancel " + CONTROLLER_IN_ID); });
    }

    // Each call hands out new lambdas that read the fixture's fields at the moment they run, so a
    // controller built once follows later field changes on refresh().
    MenuBarController::Source source() {
        return MenuBarController::Source{
            .state =
                [this] {
                    MenuState state;
                    state.phase = phase;
                    state.waitingFor = waitingFor;
                    // The three identity fields are passed in order: kept in the keyring or not,
                    // the path or keyring label, and the link target (empty when the path is no
                    // link).
                    state.identityPlace = {identityInKeyring, identityPath, identityLinkedTo};
                    state.identityTrouble = identityTrouble;
                    state.startFailure = startFailure;
                    state.configFile = configFile;
                    state.configProblem = configProblem;
                    state.configIgnored = configIgnored;
                    state.transfers = transfers;
                    state.waiting = waiting;
                    // A default Settings, so the receiving switch has a value to show.
                    state.settings = shared::settings::Settings{};
                    state.fileManagerIntegrated = integrated;
                    return state;
                },
            .devices = nearby.source(),
            .transfers = {[this] { return transfers; },
                          [this] { return MenuModel::waitingNotActive(source().state()); },
                          [this](const std::string& id) { return listedTransfer(transfers, id); },
                          [this](const std::string& id) {
                              // Looks the id up in the waiting list as it is now, by building the
                              // state again. A transfer dropped from `waiting` after a question
                              // opened is therefore not found when the answer comes.
                              return listedTransfer(MenuModel::waitingNotActive(source().state()), id);
                          }},
            .sendFiles =
                [this](std::vector<std::string> files, const NearbyDevice& device) {
                    // One entry per file, so choosing two files records two lines.
                    for (const std::string& file : files) calls.push_back("send " + file + " to " + device.shown.name);
                },
            .sendText =
                [this](const std::string& text, const NearbyDevice& device) {
                    calls.push_back("text " + text + " to " + device.shown.name);
                },
            .toggleReceiving =
                [this](ui::AppModel::Failed failed) {
                    // Records the toggle first, then, if a failure is set, calls `failed` right
                    // away with it. The controller has to turn that into a message.
                    calls.emplace_back("toggle receiving");
                    if (receivingFailure) failed(*receivingFailure);
                },
            .retryStart = [this] { calls.emplace_back("try again"); },
            .startAsNewDevice = [this] { calls.emplace_back("new device"); },
        };
    }
    // Options used by most tests. makeSettings counts the windows it makes. fileManagerIntegrated
    // reads `integrated`. trayAvailable answers false, so each controller shows its window instead
    // of a tray icon unless a test replaces it.
    MenuBarController::Options options() {
        return MenuBarController::Options{
            .makeSettings =
                [this] {
                    ++settingsMade;
                    // A new plain widget on each call; `settingsMade` tells a test how many times
                    // the controller asked for one.
                    return new QWidget;
                },
            .fileManagerIntegrated = [this] { return integrated; },
            .integrateFileManager =
                [this](std::function<void(const QString&)> done) {
                    calls.emplace_back("integrate");
                    // Flips `integrated` before the answer is sent: success when integrateFailure
                    // is empty, failure otherwise. When the controller checks again after `done`,
                    // it sees the new value.
                    integrated = integrateFailure.isEmpty();
                    // Answered later, as the program's write off the Qt thread is.
                    QTimer::singleShot(0, [done = std::move(done), failure = integrateFailure] { done(failure); });
                },
            .trayAvailable = [] { return false; },
        };
    }

    /// The action of the menu's entry with `role`, or of its submenu's entry `child`.
    static QAction* actionFor(const MenuBarController& controller, MenuRole role,
                              std::optional<MenuRole> child = std::nullopt) {
        // Relies on the menu's actions and the controller's entries being the same length and in
        // the same order: action i belongs to entry i, and the same holds inside a submenu. It
        // returns the first match, or null when no entry has the role.
        const std::vector<MenuEntry>& entries = controller.entries();
        const QList<QAction*> actions = controller.menu()->actions();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            // at() throws if there are more actions than entries, so a mismatch fails the test
            // instead of reading past the vector.
            if (entries.at(static_cast<std::size_t>(i)).role != role) continue;
            if (!child) return actions[i];
            const std::vector<MenuEntry>& submenu = entries.at(static_cast<std::size_t>(i)).submenu;
            const QList<QAction*> subactions = actions[i]->menu()->actions();
            for (qsizetype j = 0; j < subactions.size(); ++j) {
                if (submenu.at(static_cast<std::size_t>(j)).role == *child) return subactions[j];
            }
        }
        return nullptr;
    }

    // Clicks the send button of the first row, found by its object name. The ASSERTs return only
    // from this helper, so callers check `calls` afterwards to see that the click took effect.
    static void pickFirst(MenuBarPanel& panel) {
        auto* view = qobject_cast<DevicePickerView*>(panel.content());
        ASSERT_NE(view, nullptr);
        ASSERT_FALSE(view->rows().empty());
        view->rows().front().second->findChild<QPushButton*>(QString::fromLatin1(DevicePickerView::SEND_PART))->click();
    }

    // Waits on the event loop until the controller's question is on screen, then clicks the button
    // whose text equals `button` exactly. click() returns void, so `return candidate->click()`
    // just ends the helper.
    static void answer(MenuBarController& controller, const char* button) {
        test::runQtUntil([&] { return controller.question() != nullptr && controller.question()->isVisible(); });
        for (QAbstractButton* candidate : controller.question()->buttons()) {
            if (candidate->text() == QString::fromLatin1(button)) return candidate->click();
        }
        // Reached only when no button carries that text; FAIL marks the test failed and leaves the
        // helper.
        FAIL() << "no button " << button;
    }

    // Read by both the `state` and `transfers` lambdas, so the menu and the lookups by id always
    // see the same list.
    std::vector<ActiveTransfer> transfers;
    std::vector<WaitingTransfer> waiting;
    twn::test::FakeNearby nearby;
    // Read by fileManagerIntegrated and written by integrateFileManager; false makes the menu
    // offer the entry that adds the program to the file manager.
    bool integrated = true;
    /// Why adding the file manager's entry fails; empty while it works.
    QString integrateFailure;
    /// Why turning receiving on or off fails; none while it works.
    std::optional<ui::ChangeFailure> receivingFailure;
    // Ready by default; tests that check the not-ready lines set another phase before building the
    // controller.
    MenuPhase phase = MenuPhase::Ready;
    // Which identity trouble the not-ready texts and the new-device question describe.
    shared::identity::SecretTrouble identityTrouble = shared::identity::SecretTrouble::Failed;
    std::string identityPath = "/home/u/.local/share/tarnwick/identity.key";
    /// The identity is kept in the keyring, as an item of the label `identityPath`.
    bool identityInKeyring = false;
    // Empty when the identity path is no link. A link target changes where the new-device question
    // says the identity goes.
    std::string identityLinkedTo;
    // The secret place the start is still waiting on, if any.
    std::optional<shared::identity::SecretPlace> waitingFor;
    std::string startFailure;
    std::string configFile = "/home/u/.config/tarnwick/tarnwick.conf";
    std::optional<std::string> configProblem;
    std::vector<std::string> configIgnored;
    // Counts makeSettings calls, to check that one settings window is reused.
    int settingsMade = 0;
    // Everything the controller asked for, in order. Tests compare the whole vector, so an extra
    // or reordered call fails them.
    std::vector<std::string> calls;
};

TEST_F(MenuBarControllerTest, TryAgainStartsTheCoreAgainAfterAFailedStartOrNoIdentity) {
    // Builds a new controller for each phase, since the phase is read as the menu is built. calls
    // is cleared so only this round's trigger is compared.
    for (const MenuPhase failed : {MenuPhase::StartFailed, MenuPhase::NoIdentity}) {
        phase = failed;
        calls.clear();
        MenuBarController controller(source(), options());
        QAction* again = actionFor(controller, MenuRole::TryAgain);
        ASSERT_NE(again, nullptr);
        again->trigger();
        EXPECT_EQ(calls, std::vector<std::string>{"try again"});
    }
}

// The question says where the new identity goes and, where something that is no key is there, where
// that goes: the user must be able to find it again.
TEST_F(MenuBarControllerTest, ANewDeviceIsStartedOnlyOnceTheUserConfirmsIt) {
    using Trouble = shared::identity::SecretTrouble;
    // One case for each place and kind of identity trouble the question has to describe.
    struct Case {
        const char* name;
        Trouble trouble;
        bool keyring;
        std::string linkedTo;
        std::string detail;
    };
    // The sentence shared by every case, placed between where the new identity goes and the
    // closing advice.
    const std::string trust =
        " Other devices will see this computer as a new device and must trust it again: accept it, verify it and "
        "allow it what they allowed before.";
    const Case cases[] = {
        {"a missing key file", Trouble::Missing, false, "",
         "A new identity is made for this computer and kept in /home/u/.local/share/tarnwick/identity.key." + trust +
             " Choose this only if the missing identity cannot be brought back."},
        {"a key file that is no key", Trouble::NotAKey, false, "",
         "A new identity is made for this computer and kept in /home/u/.local/share/tarnwick/identity.key. What is "
         "there now is not deleted: it is renamed, in the same folder, to \u201cidentity.key.kept-aside.\u201d "
         "followed by the date and time." +
             trust + " Choose this only if this computer\u2019s key cannot be put back in its place."},
        {"a link to a file that is no key", Trouble::NotAKey, false, "/media/usb/tarnwick.key",
         "A new identity is made for this computer and kept in /media/usb/tarnwick.key, where "
         "/home/u/.local/share/tarnwick/identity.key leads. What is there now is not deleted: it is renamed, in the "
         "same folder, to \u201ctarnwick.key.kept-aside.\u201d followed by the date and time." +
             trust + " Choose this only if this computer\u2019s key cannot be put back in its place."},
        {"a keyring item that is no key", Trouble::NotAKey, true, "",
         "A new identity is made for this computer and kept in the keyring as \u201cTarnwick device "
         "identity\u201d. What the keyring holds there now is not deleted: it is kept in the keyring as "
         "\u201cTarnwick device identity, kept aside\u201d followed by the date and time." +
             trust + " Choose this only if this computer\u2019s key cannot be put back in its place."},
    };
    // Each case sets every identity field itself, so nothing carries over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        phase = MenuPhase::NoIdentity;
        identityTrouble = c.trouble;
        identityInKeyring = c.keyring;
        // In the keyring case the "path" is the item's label, which the expected text quotes.
        identityPath = c.keyring ? "Tarnwick device identity" : "/home/u/.local/share/tarnwick/identity.key";
        identityLinkedTo = c.linkedTo;
        MenuBarController controller(source(), options());
        QAction* newDevice = actionFor(controller, MenuRole::StartAsNewDevice);
        ASSERT_NE(newDevice, nullptr);

        newDevice->trigger();
        // Declines first. The question is read after the click, so the box is still there to check
        // its text and default button.
        answer(controller, MenuBarController::NEW_DEVICE_NO);
        EXPECT_EQ(controller.question()->informativeText().toStdString(), c.detail);
        // No is the default button, so pressing Enter does not replace the identity.
        EXPECT_EQ(controller.question()->defaultButton()->text(),
                  QString::fromLatin1(MenuBarController::NEW_DEVICE_NO));
        // Turns the event loop for 20 ms so any action the controller put off would have run
        // before `calls` is checked.
        test::runQtFor(20);
        EXPECT_TRUE(calls.empty());

        // The same entry asks again, and this time Yes starts exactly one new device.
        newDevice->trigger();
        answer(controller, MenuBarController::NEW_DEVICE_YES);
        EXPECT_EQ(calls, std::vector<std::string>{"new device"});
    }
}

TEST_F(MenuBarControllerTest, KeepWaitingLeavesTheTransferAloneAndCancelTransferCancelsIt) {
    waiting = {waitingOne()};
    MenuBarController controller(source(), options());
    QAction* cancel = actionFor(controller, MenuRole::WaitingTransfer, MenuRole::Cancel);
    ASSERT_NE(cancel, nullptr);

    // The question is not open straight after the trigger. answer() waits for it on the event
    // loop.
    cancel->trigger();
    EXPECT_EQ(controller.question(), nullptr) << "asked on the next turn, once the menu has closed";
    answer(controller, MenuBarController::KEEP_WAITING);
    // The sender's name appears with its ampersand as written, and the plain-text format keeps it
    // from being read as markup.
    EXPECT_EQ(controller.question()->informativeText(),
              QStringLiteral("What has arrived so far is deleted, and R&D laptop is told it was cancelled."));
    EXPECT_EQ(controller.question()->textFormat(), Qt::PlainText);
    // Gives a deferred cancel time to show up before asserting none was made.
    test::runQtFor(20);
    EXPECT_TRUE(calls.empty());

    cancel->trigger();
    answer(controller, MenuBarController::CANCEL_TRANSFER);
    EXPECT_EQ(calls, std::vector<std::string>{"cancel " + CONTROLLER_IN_ID});
}

TEST_F(MenuBarControllerTest, ATransferThatLeftWhileTheQuestionWasOpenIsNotCancelled) {
    waiting = {waitingOne()};
    MenuBarController controller(source(), options());
    // Asks by id directly. The transfer is removed from `waiting` before the answer, so the
    // controller's lookup at answer time finds nothing and records no cancel.
    controller.askCancel(CONTROLLER_IN_ID);
    test::runQtUntil([&] { return controller.question() != nullptr; });
    waiting.clear();
    answer(controller, MenuBarController::CANCEL_TRANSFER);
    EXPECT_TRUE(calls.empty());
}

TEST_F(MenuBarControllerTest, TheSubmenuActsOnTheTransferAsListedAtTheChoice) {
    transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{10, 100})};
    // The waiting transfer starts paused, so its submenu offers Resume, not Pause.
    waiting = {waitingOne(Paused{true, false})};
    MenuBarController controller(source(), options());
    actionFor(controller, MenuRole::Transfer, MenuRole::Pause)->trigger();
    actionFor(controller, MenuRole::WaitingTransfer, MenuRole::Resume)->trigger();
    actionFor(controller, MenuRole::Transfer, MenuRole::Cancel)->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"pause " + CONTROLLER_OUT_ID, "resume " + CONTROLLER_IN_ID,
                                               "cancel " + CONTROLLER_OUT_ID}));

    // Keeps the action, then empties the list without refresh(). The entry is still in the menu,
    // but triggering it looks the id up again, finds nothing and records nothing.
    QAction* pause = actionFor(controller, MenuRole::Transfer, MenuRole::Pause);
    transfers.clear();
    calls.clear();
    pause->trigger();
    EXPECT_TRUE(calls.empty()) << "a transfer no longer listed is left alone";
}

TEST_F(MenuBarControllerTest, ProgressUpdatesTheEntryInPlaceAndANewTransferRebuildsTheMenu) {
    // The name holds an ampersand. The menu label doubles it so Qt does not take it as a shortcut
    // marker, and an em dash follows the name.
    transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{10, 100}, "R&D_plan.pdf")};
    MenuBarController controller(source(), options());
    QAction* entry = actionFor(controller, MenuRole::Transfer);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->text().startsWith(QStringLiteral("R&&D_plan.pdf \u2014 ")));

    // Same id with more progress: refresh() keeps the same QAction and only rewrites its text.
    // Index 1 is where the transfer's entry sits in this menu.
    transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{60, 100}, "R&D_plan.pdf")};
    controller.refresh();
    EXPECT_EQ(actionFor(controller, MenuRole::Transfer), entry);
    EXPECT_EQ(entry->text(), menuLabel(controller.entries()[1].text, MenuLabelStyle::Widget));
    EXPECT_TRUE(entry->text().contains(QStringLiteral("60%")));

    // A paused status changes the submenu to offer Resume, even though the id is the same.
    transfers = {active(CONTROLLER_OUT_ID, active_status::Paused{true, false, 60, 100}, "R&D_plan.pdf")};
    controller.refresh();
    ASSERT_NE(actionFor(controller, MenuRole::Transfer, MenuRole::Resume), nullptr) << "the submenu follows the hold";

    // A second id makes the controller rebuild. The action count matches the entry count again,
    // and the new transfer follows the first at index 2.
    transfers.push_back(active("out:" + std::string(32, '0'), active_status::Connecting{}));
    controller.refresh();
    EXPECT_EQ(controller.menu()->actions().size(), static_cast<qsizetype>(controller.entries().size()));
    EXPECT_EQ(controller.entries()[2].role, MenuRole::Transfer);
}

TEST_F(MenuBarControllerTest, TheFileManagerIsAskedWhenTheMenuIsBuiltNotAtEveryStepOfATransfer) {
    transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{10, 100})};
    int asked = 0;
    MenuBarController::Options counted = options();
    // Counts each time the controller asks whether the file manager is integrated; false keeps the
    // entry in the menu.
    counted.fileManagerIntegrated = [&asked] {
        ++asked;
        return false;
    };
    MenuBarController controller(source(), counted);
    const int atStart = asked;
    // bytes runs 20, 30, ... 100, so nine refreshes with only progress changing. None of them may
    // ask again.
    for (std::int64_t bytes = 20; bytes <= 100; bytes += 10) {
        transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{bytes, 100})};
        controller.refresh();
    }
    EXPECT_EQ(asked, atStart);
    EXPECT_NE(actionFor(controller, MenuRole::AddToFileManager), nullptr);
    // Opening the menu is the one moment the question is asked again, so the count rises by
    // exactly one.
    Q_EMIT controller.menu()->aboutToShow();
    EXPECT_EQ(asked, atStart + 1) << "asked again as the menu opens";
}

TEST_F(MenuBarControllerTest, ASecondShareReplacesThePickerAndAPickSendsWhatWasChosen) {
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    MenuBarController controller(source(), options());
    controller.shareFiles();
    ASSERT_NE(controller.fileDialog(), nullptr);
    EXPECT_EQ(controller.fileDialog()->windowTitle(), QStringLiteral("Choose files to send"));
    EXPECT_EQ(controller.fileDialog()->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_FALSE(controller.fileDialog()->isModal());
    // Emitting the signal plays the user's choice of two files. The picker that follows has no
    // what() text, since the files were chosen on screen.
    Q_EMIT controller.fileDialog()->filesSelected({QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b c.txt")});
    QPointer<MenuBarPanel> first = controller.picker();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(qobject_cast<DevicePickerView*>(first->content())->what(), QString()) << "files say nothing new";

    // A clipboard share while the file picker is open replaces it with a new picker; `first` is a
    // QPointer, so deletion makes it null.
    actionFor(controller, MenuRole::ShareClipboard)->trigger();
    QPointer<MenuBarPanel> second = controller.picker();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The clipboard cannot be seen: the picker says what of it goes.
    EXPECT_EQ(qobject_cast<DevicePickerView*>(second->content())->what(),
              QStringLiteral("The clipboard\u2019s text: \u201chello\u201d"));
    // Accepts either outcome for the old picker: deleted, or still there but hidden.
    EXPECT_TRUE(first.isNull() || !first->isVisible());

    // Only the current picker sends: the result is the clipboard text, with no "send /tmp/..."
    // lines for the replaced file choice. The picker is dropped after the pick.
    pickFirst(*second);
    EXPECT_EQ(calls, std::vector<std::string>{"text hello to Desk"}) << "only the picker on screen sends";
    EXPECT_EQ(controller.picker(), nullptr);
    EXPECT_TRUE(second.isNull() || !second->isVisible());
}

TEST_F(MenuBarControllerTest, TheFileDialogOpensInTheHomeFolderThenWhereFilesWereLastChosen) {
    twn::test::TempFolder chosenFrom;
    MenuBarController controller(source(), options());
    struct Step {
        const char* what;
        bool removeFolder;
        QString chosen;
        QString opensIn;
    };
    const QString folder = QString::fromStdString(chosenFrom.path());
    // First run: no earlier choice, so the dialog opens at home and a file in the temp folder is
    // chosen. Second run: it opens in that folder. Third run: the folder has been deleted, so it
    // falls back to home.
    const Step steps[] = {
        {"the first time", false, folder + QStringLiteral("/a.txt"), QDir::homePath()},
        {"after a choice", false, QString(), folder},
        {"once that folder is gone", true, QString(), QDir::homePath()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.removeFolder) std::filesystem::remove_all(chosenFrom.path());
        controller.shareFiles();
        ASSERT_NE(controller.fileDialog(), nullptr);
        // Compares absolute forms so differences such as a trailing slash do not matter.
        EXPECT_EQ(controller.fileDialog()->directory().absolutePath(), QDir(step.opensIn).absolutePath());
        if (!step.chosen.isEmpty()) Q_EMIT controller.fileDialog()->filesSelected({step.chosen});
        // Closes the dialog and waits until the controller drops it, so the next shareFiles()
        // opens a new dialog and not the old one.
        controller.fileDialog()->close();
        test::runQtUntil([&] { return controller.fileDialog() == nullptr; });
    }
}

TEST_F(MenuBarControllerTest, ThePickerTheTrayOpensFollowsTheDevicesFoundWhileItIsOpen) {
    // Starts with no device, so the picker begins empty and every row comes from the steps below.
    nearby.devices.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    MenuBarController controller(source(), options());
    actionFor(controller, MenuRole::ShareClipboard)->trigger();
    ASSERT_NE(controller.picker(), nullptr);
    auto* view = qobject_cast<DevicePickerView*>(controller.picker()->content());
    ASSERT_NE(view, nullptr);
    // Opening the picker starts the nearby search exactly once.
    EXPECT_EQ(nearby.starts, 1) << "the search starts as the picker opens";

    struct Step {
        std::string what;
        std::vector<NearbyDevice> devices;
        std::size_t rows;
    };
    const std::vector<Step> steps{
        {"nothing found yet", {}, 0},
        {"a device is found", {controllerDevice(9, "Desk")}, 1},
        {"a second one", {controllerDevice(9, "Desk"), controllerDevice(10, "Phone")}, 2},
        {"both are gone", {}, 0},
    };
    // Each set() must change the open picker's rows right away, with no refresh(). The empty state
    // shows exactly when there are no rows.
    for (const Step& step : steps) {
        nearby.set(step.devices);
        EXPECT_EQ(view->rows().size(), step.rows) << step.what;
        EXPECT_EQ(view->showsEmptyState(), step.rows == 0) << step.what;
    }
    // Only "Phone" is left, so the first row, and the send, go to it.
    nearby.set({controllerDevice(10, "Phone")});
    pickFirst(*controller.picker());
    EXPECT_EQ(calls, std::vector<std::string>{"text hello to Phone"});
}

TEST_F(MenuBarControllerTest, ChoosingNoFilesShowsNoPickerAndAnEmptyClipboardSaysSo) {
    QGuiApplication::clipboard()->clear();
    MenuBarController controller(source(), options());
    // With nothing on the clipboard there is no picker, only a message saying so.
    controller.shareClipboard();
    EXPECT_EQ(controller.picker(), nullptr);
    test::runQtUntil([&] { return controller.question() != nullptr && controller.question()->isVisible(); });
    EXPECT_EQ(controller.question()->text(), QString::fromUtf8(MenuBarController::EMPTY_CLIPBOARD));
    controller.question()->accept();
    // Blanks alone are nothing to send either.
    QGuiApplication::clipboard()->setText(QStringLiteral(" \n\t\n  "));
    // Waits until the accepted box is gone, so the next wait sees a new message and not the old
    // one.
    test::runQtUntil([&] { return controller.question() == nullptr; });
    controller.shareClipboard();
    EXPECT_EQ(controller.picker(), nullptr);
    test::runQtUntil([&] { return controller.question() != nullptr && controller.question()->isVisible(); });
    EXPECT_EQ(controller.question()->text(), QString::fromUtf8(MenuBarController::EMPTY_CLIPBOARD));
    controller.question()->accept();

    controller.shareFiles();
    QPointer<QFileDialog> dialog = controller.fileDialog();
    ASSERT_NE(dialog, nullptr);
    // Cancelling the file dialog must show no picker and send nothing.
    dialog->reject();
    test::runQtUntil([&] { return dialog.isNull(); });
    EXPECT_EQ(controller.picker(), nullptr);
    EXPECT_TRUE(calls.empty());
}

/// `text` without its blanks and line breaks, which a wrapped label puts where it has room.
QString unwrapped(QString text) {
    // Removes every character matched by \s. Since both sides of a comparison go through this, a
    // label wrapped at any point still matches.
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// True when any label visible within `widget` contains `line`, ignoring whitespace. isVisibleTo
// checks visibility relative to `widget`, so it works even when the top window is not shown.
bool showsLine(const QWidget& widget, const std::string& line) {
    const QString wanted = unwrapped(QString::fromStdString(line));
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&widget) && unwrapped(label->text()).contains(wanted)) return true;
    }
    return false;
}

TEST_F(MenuBarControllerTest, ThePanelAndThePickerSayWhatHoldsTheStartInTheMenusWordsUntilItRuns) {
    struct Case {
        const char* name;
        MenuPhase phase;
        std::string failure;
    };
    // A starting core, a start failure with a long path that the labels have to wrap, and an
    // identity that cannot be read.
    const Case cases[] = {
        {"starting", MenuPhase::Starting, ""},
        {"could not start", MenuPhase::StartFailed,
         "another Tarnwick process is already receiving with the data folder /home/u/.local/share/tarnwick/a/"
         "rather/long/folder/name"},
        {"a key file that cannot be read", MenuPhase::NoIdentity, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phase = c.phase;
        startFailure = c.failure;
        // trayAvailable is false, so the controller builds its window and the TransfersPanel
        // inside it.
        MenuBarController controller(source(), options());
        ASSERT_NE(controller.fallbackWindow(), nullptr);
        auto* panel = controller.fallbackWindow()->findChild<TransfersPanel*>();
        ASSERT_NE(panel, nullptr);
        // The callback records "picked", but no row exists while the core is not running, so it is
        // never called here.
        controller.showPicker([this](const NearbyDevice&) { calls.emplace_back("picked"); });
        ASSERT_NE(controller.picker(), nullptr);
        auto* picker = qobject_cast<DevicePickerView*>(controller.picker()->content());
        ASSERT_NE(picker, nullptr);
        // The expected lines come from the same state the controller sees, worded for a place that
        // has no Try Again beside it.
        const std::vector<std::string> lines =
            ui::NotReadyTexts::lines(MenuModel::notReady(source().state()), ui::NotReadyTexts::Beside::NoTryAgain);
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_TRUE(showsLine(*panel, line)) << line;
            EXPECT_TRUE(showsLine(*picker, line)) << line;
        }
        // Neither has a Try Again to choose: the menu has.
        EXPECT_FALSE(showsLine(*panel, "Try Again"));
        EXPECT_FALSE(showsLine(*picker, "Try Again"));
        // While nothing can be sent, the picker shows neither its searching text nor its hint.
        EXPECT_FALSE(showsLine(*picker, DevicePickerView::lookingText().toStdString()));
        EXPECT_FALSE(showsLine(*picker, DevicePickerView::hintText().toStdString()));
        EXPECT_TRUE(picker->showsEmptyState()) << "no device to pick while nothing can be sent";
        EXPECT_FALSE(showsLine(*panel, TransfersPanel::emptyText().toStdString()));
        // The share buttons are disabled while the core is not running; Settings and Quit stay
        // usable.
        for (const char* part : {TransfersPanel::SHARE_FILES_PART, TransfersPanel::SHARE_CLIPBOARD_PART}) {
            EXPECT_FALSE(panel->findChild<QPushButton*>(QString::fromLatin1(part))->isEnabled()) << part;
        }
        for (const char* part : {TransfersPanel::SETTINGS_PART, TransfersPanel::QUIT_PART}) {
            EXPECT_TRUE(panel->findChild<QPushButton*>(QString::fromLatin1(part))->isEnabled()) << part;
        }

        // Once the phase is Ready, refresh() alone updates the open picker and panel: the device
        // is listed, the not-ready lines go and sharing is enabled again.
        phase = MenuPhase::Ready;
        controller.refresh();
        EXPECT_FALSE(picker->showsEmptyState()) << "the device seen is listed";
        EXPECT_FALSE(showsLine(*picker, lines.front()));
        EXPECT_TRUE(showsLine(*panel, TransfersPanel::emptyText().toStdString()));
        EXPECT_TRUE(panel->findChild<QPushButton*>(QString::fromLatin1(TransfersPanel::SHARE_FILES_PART))->isEnabled());
    }
}

TEST_F(MenuBarControllerTest, EveryMenuLineFitsTheScreenWithBothEndsOfAPathAndTheCountOfWhatIsLeftOut) {
    // A folder more than 200 characters long: twelve repeats of "deeper-folder/" under a long disk
    // name.
    const QString longFolder = QStringLiteral("/media/someone/an-external-disk-with-a-long-name/") +
                               QString(QStringLiteral("deeper-folder/")).repeated(12) + QStringLiteral("tarnwick");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        /// What the cut line still shows.
        std::vector<QString> shows;
    };
    const Case cases[] = {
        {"a missing identity in a long data folder",
         [&] {
             phase = MenuPhase::NoIdentity;
             identityTrouble = shared::identity::SecretTrouble::Missing;
             identityPath = (longFolder + QStringLiteral("/identity.key")).toStdString();
         },
         {QString::fromUtf8(ui::NotReadyTexts::IDENTITY_MISSING.data()) + QStringLiteral("/media/someone"),
          QStringLiteral("tarnwick/identity.key."), QString::fromUtf8(MenuModel::CUT.data(), 3)}},
        {"ten unknown keys in the configuration",
         [&] {
             // A short file path with ten ignored keys. The line keeps the first key and ends with
             // a count of the rest, followed by " more".
             configFile = "/c/tarnwick.conf";
             for (int key = 0; key < 10; ++key)
                 configIgnored.push_back("unknown key \"Key" + std::to_string(key) + "\"");
             configProblem = ui::Configuration::ignoredLine(configFile, configIgnored, 8);
         },
         {QStringLiteral("Tarnwick ignored parts of its configuration file /c/tarnwick.conf: unknown key \"Key0\"; "),
          QStringLiteral(" more")}},
        {"a transfer of a file with a long name",
         [&] {
             // Thirty repeats of "holiday-" plus "photo.jpg" make a 249-character name. The line
             // keeps its start and its ".jpg — Connecting to Desk" end.
             transfers = {active(CONTROLLER_OUT_ID, active_status::Connecting{},
                                 QString(QStringLiteral("holiday-")).repeated(30).toStdString() + "photo.jpg")};
         },
         {QStringLiteral("holiday-"), QStringLiteral(".jpg \u2014 Connecting to Desk")}},
    };
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The width a line may take: the usable screen width less the menu's frame.
    const int room = screen->availableGeometry().width() - MenuBarController::MENU_FRAME_WIDTH;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        MenuBarController controller(source(), options());
        const QFontMetrics metrics(controller.menu()->font());
        bool found = false;
        QStringList shown;
        for (QAction* action : controller.menu()->actions()) {
            // Menus show "&&" as a single "&", so it is replaced before the text is measured.
            const QString text = action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
            EXPECT_LE(metrics.horizontalAdvance(text), room) << text.toStdString();
            // Becomes true once any one line contains every expected part; the shown list is used
            // only in the failure message.
            found = found || std::all_of(c.shows.begin(), c.shows.end(),
                                         [&](const QString& part) { return text.contains(part); });
            shown << text;
        }
        EXPECT_TRUE(found) << "no line shows all of its parts: " << shown.join(u'\n').toStdString();
        // Each case stands alone.
        phase = MenuPhase::Ready;
        identityPath = "/home/u/.local/share/tarnwick/identity.key";
        configFile = "/home/u/.config/tarnwick/tarnwick.conf";
        configProblem.reset();
        configIgnored.clear();
        transfers.clear();
    }
}

TEST_F(MenuBarControllerTest, AnOpenMenuWhoseRowGrowsStaysOnTheScreen) {
    transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{10, 100}, "fifty-mib.bin")};
    MenuBarController controller(source(), options());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Opened at the screen's right edge, as from a tray in its top right corner.
    controller.menu()->popup(QPoint(screen.right(), screen.top()));
    test::runQtUntil([&] { return controller.menu()->isVisible(); });
    ASSERT_TRUE(screen.contains(controller.menu()->geometry()));
    // The width before the row grows, used for both checks below.
    const int before = controller.menu()->width();

    // The device's name is long, so the row's text grows by much more than the menu had to spare.
    transfers.front() = ActiveTransfer(
        CONTROLLER_OUT_ID, false, "tarnwick-peer-on-the-other-side-of-the-office-network",
        controllerOffer("fifty-mib.bin"), active_status::Connecting{}, [](bool) {}, [] {});
    controller.refresh();
    // Gives the menu 50 ms to resize and move before its geometry is checked.
    test::runQtFor(50);
    EXPECT_GT(controller.menu()->width(), before) << "the row's text did not grow";
    EXPECT_TRUE(screen.contains(controller.menu()->geometry()));

    // The transfer ends and its row goes: the narrower menu stays by the tray's corner, not where
    // its wider self began.
    const int right = controller.menu()->geometry().right();
    transfers.clear();
    controller.refresh();
    test::runQtFor(50);
    EXPECT_LT(controller.menu()->width(), before);
    EXPECT_EQ(controller.menu()->geometry().right(), right);
    controller.menu()->hide();
}

/// Tells whether the menu it watches was ever left without entries.
class EmptiedMenuWatch final : public QObject {
public:
    // Watches every event sent to the menu and returns false, so the menu still handles each one.
    // The reference is only safe while the menu lives; in the test the watch is declared after the
    // controller, so it is destroyed first.
    explicit EmptiedMenuWatch(QMenu& menu) : menu_(menu) { menu_.installEventFilter(this); }
    bool emptied = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a removal that leaves no actions counts, so a rebuild that adds new entries before
        // removing old ones never sets it.
        if (watched == &menu_ && event->type() == QEvent::ActionRemoved && menu_.actions().isEmpty()) emptied = true;
        return false;
    }

private:
    QMenu& menu_;
};

TEST_F(MenuBarControllerTest, AnOpenMenuStaysOpenWithTheNewLinesAsTheStartGoesOn) {
    using shared::identity::SecretPlace;
    using shared::identity::SecretTrouble;
    // The identity is a keyring item, so the label takes the place of a path.
    identityInKeyring = true;
    identityPath = "Tarnwick device identity";
    const SecretPlace keyring{true, identityPath};
    struct Step {
        const char* what;
        MenuPhase phase;
        std::optional<SecretPlace> waitingFor;
        SecretTrouble trouble;
    };
    // A start that waits on the keyring, gives up, is tried again and finally runs; each step
    // changes the menu's lines while it is open.
    const Step steps[] = {
        {"the keyring has not answered for a while", MenuPhase::Starting, keyring, SecretTrouble::Failed},
        {"the start gave up", MenuPhase::NoIdentity, std::nullopt, SecretTrouble::Unanswered},
        {"tried again", MenuPhase::Starting, std::nullopt, SecretTrouble::Failed},
        {"it runs", MenuPhase::Ready, std::nullopt, SecretTrouble::Failed},
    };
    phase = MenuPhase::Starting;
    MenuBarController controller(source(), options());
    // Opens the menu and waits until it is shown before any step refreshes it.
    controller.menu()->popup(QPoint(200, 40));
    test::runQtUntil([&] { return controller.menu()->isVisible(); });
    // An open menu left without entries shrinks to nothing, and X takes it off the screen.
    EmptiedMenuWatch watch(*controller.menu());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Read before the change, so the check below can see whether Quit kept its QAction across
        // the refresh.
        QAction* quit = actionFor(controller, MenuRole::Quit);
        phase = step.phase;
        waitingFor = step.waitingFor;
        identityTrouble = step.trouble;
        controller.refresh();
        test::runQtFor(20);
        EXPECT_TRUE(controller.menu()->isVisible());
        EXPECT_FALSE(watch.emptied);
        EXPECT_EQ(actionFor(controller, MenuRole::Quit), quit) << "an entry still wanted keeps its place";
        const QList<QAction*> actions = controller.menu()->actions();
        // After each refresh the open menu must match the entries one to one in count, text and
        // enabled state. Separators have no text to compare.
        ASSERT_EQ(actions.size(), static_cast<qsizetype>(controller.entries().size()));
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const MenuEntry& entry = controller.entries().at(static_cast<std::size_t>(i));
            if (entry.role == MenuRole::Separator) continue;
            EXPECT_EQ(actions[i]->text(), menuLabel(entry.text, MenuLabelStyle::Widget));
            EXPECT_EQ(actions[i]->isEnabled(), entry.enabled) << entry.text;
        }
    }
    EXPECT_NE(actionFor(controller, MenuRole::ShareFiles), nullptr);
    controller.menu()->hide();
}

TEST_F(MenuBarControllerTest, UntilTheCoreRunsThePanelLeavesTheKeyboardToAKeyringsPrompt) {
    // Every phase in which the core is not running.
    const MenuPhase phases[] = {MenuPhase::Starting, MenuPhase::StartFailed, MenuPhase::NoIdentity};
    for (const MenuPhase notRunning : phases) {
        SCOPED_TRACE(static_cast<int>(notRunning));
        phase = notRunning;
        MenuBarController::Options withTray = options();
        // A tray is available here, so showTransfers() opens the panel a tray would open.
        withTray.trayAvailable = [] { return true; };
        MenuBarController controller(source(), withTray);
        controller.showTransfers();
        QPointer<MenuBarPanel> panel = controller.transfersPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        // Qt grabs the keyboard for a popup: a prompt that opens meanwhile would get none of the keys.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_NE(panel->windowType(), Qt::Popup);
        // Still a panel: Escape closes it.
        panel->activateWindow();
        // Waits until the panel is the active window, so the Escape key goes to it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
        QTest::keyClick(panel, Qt::Key_Escape);
        test::runQtFor(20);
        EXPECT_TRUE(panel.isNull() || !panel->isVisible());
    }
}

TEST_F(MenuBarControllerTest, SettingsOpenedTwiceIsOneWindowAndClosingOnlyHidesIt) {
    MenuBarController controller(source(), options());
    // The first trigger makes the settings window; close() only hides it, and showSettings() shows
    // the same window again without making another.
    actionFor(controller, MenuRole::Settings)->trigger();
    QWidget* window = controller.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    controller.showSettings();
    EXPECT_EQ(controller.settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(settingsMade, 1);
}

TEST_F(MenuBarControllerTest, QuitReceivingAndTheFileManagerEntryDoWhatTheySay) {
    // Not integrated, so the menu offers the entry that adds the program to the file manager.
    integrated = false;
    MenuBarController controller(source(), options());
    int quits = 0;
    QObject::connect(&controller, &MenuBarController::quitRequested, [&quits] { ++quits; });
    // Quit and Settings have fixed shortcuts shown on their entries.
    EXPECT_EQ(actionFor(controller, MenuRole::Quit)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(actionFor(controller, MenuRole::Settings)->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    actionFor(controller, MenuRole::Quit)->trigger();
    EXPECT_EQ(quits, 0) << "told on the next turn, once the entry is no longer in use";
    // The quit signal comes one event-loop turn after the trigger, then exactly once.
    test::runQtUntil([&] { return quits == 1; });

    actionFor(controller, MenuRole::ReceivingSwitch)->trigger();
    EXPECT_EQ(calls, std::vector<std::string>{"toggle receiving"});

    actionFor(controller, MenuRole::AddToFileManager)->trigger();
    answer(controller, MenuBarController::INTEGRATE_NO);
    // Declining adds nothing: the single call is still the toggle.
    EXPECT_EQ(calls.size(), 1U);
    actionFor(controller, MenuRole::AddToFileManager)->trigger();
    answer(controller, MenuBarController::INTEGRATE_YES);
    EXPECT_EQ(calls.back(), "integrate");
    // integrateFailure is empty, so `integrated` becomes true. Once the answer arrives on a later
    // turn, the rebuilt menu drops the entry.
    test::runQtUntil([&] { return actionFor(controller, MenuRole::AddToFileManager) == nullptr; });
}

TEST_F(MenuBarControllerTest, AReceivingSwitchThatDoesNotStandAsAskedSaysWhatHoldsAndWhy) {
    struct Case {
        const char* what;
        ui::ChangeFailure failure;
        const char16_t* said;
    };
    // The ChangeFailure's second field is false in the first case and true in the second. The two
    // cases expect the "could not be changed" and the "only until Tarnwick quits" sentences.
    const Case cases[] = {
        {"not made",
         {"Tarnwick is not running", false},
         u"\u201cReceive from Other Devices\u201d could not be changed: Tarnwick is not running."},
        {"made, not saved",
         {"document settings.json: No space left on device", true},
         u"\u201cReceive from Other Devices\u201d is changed, but only until Tarnwick quits: the change could not be "
         u"saved (document settings.json: No space left on device)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's toggle passes this failure to the controller as soon as it is triggered.
        receivingFailure = c.failure;
        MenuBarController controller(source(), options());
        actionFor(controller, MenuRole::ReceivingSwitch)->trigger();
        // The question may open on a later turn, so the test waits for it before reading its text.
        test::runQtUntil([&] { return controller.question() != nullptr; });
        EXPECT_EQ(controller.question()->text(), QString::fromUtf16(c.said));
    }
}

TEST_F(MenuBarControllerTest, AFileManagerEntryThatCannotBeWrittenIsSaidWithItsReason) {
    integrated = false;
    // The failure text holds markup-like tags inside a path. Since the failure is not empty,
    // `integrated` stays false after the attempt.
    integrateFailure = QStringLiteral("Cannot create the folder /home/u/<b>x</b>/.local/share/applications.");
    MenuBarController controller(source(), options());
    actionFor(controller, MenuRole::AddToFileManager)->trigger();
    answer(controller, MenuBarController::INTEGRATE_YES);
    // Waits for the failure message in particular, since the confirmation question came first.
    test::runQtUntil([&] {
        return controller.question() != nullptr &&
               controller.question()->text() == QString::fromLatin1(MenuBarController::INTEGRATE_FAILED);
    });
    EXPECT_EQ(controller.question()->informativeText(), integrateFailure);
    const auto* detail =
        controller.question()->findChild<QLabel*>(QString::fromLatin1(MenuBarController::INFORMATIVE_LABEL));
    ASSERT_NE(detail, nullptr);
    // The detail label is found by its object name. It must show the tags as written, not as bold
    // text.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText) << "a path is never read as markup";
    EXPECT_NE(actionFor(controller, MenuRole::AddToFileManager), nullptr) << "still offered";
}

TEST_F(MenuBarControllerTest, CtrlQQuitsAndCtrlCommaOpensTheSettingsWhereverTheMenuOrItsWindowsHaveTheFocus) {
    enum class Place { Menu, TransfersPanel, StandInWindow, Settings };
    enum class Outcome { Quits, OpensSettings, ClosesSettings, Nothing };
    struct Case {
        const char* what;
        Place place;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Outcome outcome;
    };
    const Case cases[] = {
        {"Ctrl+Q in the open menu", Place::Menu, Qt::Key_Q, Qt::ControlModifier, Outcome::Quits},
        {"Ctrl+, in the open menu", Place::Menu, Qt::Key_Comma, Qt::ControlModifier, Outcome::OpensSettings},
        {"Ctrl+Q in the transfers panel", Place::TransfersPanel, Qt::Key_Q, Qt::ControlModifier, Outcome::Quits},
        {"Ctrl+, in the transfers panel", Place::TransfersPanel, Qt::Key_Comma, Qt::ControlModifier,
         Outcome::OpensSettings},
        {"Q alone in the transfers panel", Place::TransfersPanel, Qt::Key_Q, Qt::NoModifier, Outcome::Nothing},
        {"Ctrl+Q in the window without a tray", Place::StandInWindow, Qt::Key_Q, Qt::ControlModifier, Outcome::Quits},
        {"Ctrl+, in the window without a tray", Place::StandInWindow, Qt::Key_Comma, Qt::ControlModifier,
         Outcome::OpensSettings},
        {"Ctrl+W in the window without a tray", Place::StandInWindow, Qt::Key_W, Qt::ControlModifier, Outcome::Nothing},
        {"Ctrl+Q in the settings", Place::Settings, Qt::Key_Q, Qt::ControlModifier, Outcome::Quits},
        {"Ctrl+, in the settings", Place::Settings, Qt::Key_Comma, Qt::ControlModifier, Outcome::OpensSettings},
        {"Escape in the settings", Place::Settings, Qt::Key_Escape, Qt::NoModifier, Outcome::ClosesSettings},
        {"Ctrl+W in the settings", Place::Settings, Qt::Key_W, Qt::ControlModifier, Outcome::ClosesSettings},
    };
    transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{10, 100})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settingsMade = 0;
        MenuBarController::Options withTray = options();
        // Captures the bool by value, so each controller sees only its own case.
        withTray.trayAvailable = [tray = c.place != Place::StandInWindow] { return tray; };
        MenuBarController controller(source(), withTray);
        int quits = 0;
        QObject::connect(&controller, &MenuBarController::quitRequested, [&quits] { ++quits; });

        QWidget* focus = nullptr;
        // Opens the place the key goes to and keeps the widget that should have focus.
        switch (c.place) {
            case Place::Menu:
                controller.menu()->popup(QPoint(200, 40));
                focus = controller.menu();
                break;
            case Place::TransfersPanel:
                controller.showTransfers();
                focus = controller.transfersPanel();
                break;
            case Place::StandInWindow:
                focus = controller.fallbackWindow();
                break;
            case Place::Settings:
                controller.showSettings();
                focus = controller.settingsWindow();
                break;
        }
        ASSERT_NE(focus, nullptr);
        // Kept only when the focused widget is a popup. The QPointer becomes null if the popup is
        // deleted as its key acts.
        const QPointer<QWidget> popup = focus->windowType() == Qt::Popup ? focus : nullptr;
        focus->activateWindow();
        // Waits until the window is active so the key click reaches it and not another window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(focus));

        QTest::keyClick(focus, c.key, c.modifiers);
        test::runQtFor(20);
        EXPECT_EQ(quits, c.outcome == Outcome::Quits ? 1 : 0);
        const bool settingsShown = controller.settingsWindow() != nullptr && controller.settingsWindow()->isVisible();
        // Settings are shown after the key when it opened them, or when they were already open and
        // the key did not close them.
        EXPECT_EQ(settingsShown, c.outcome == Outcome::OpensSettings ||
                                     (c.place == Place::Settings && c.outcome != Outcome::ClosesSettings));
        // Closing only hides the settings, so one window was made whenever they are shown or were
        // opened for the case.
        EXPECT_EQ(settingsMade, settingsShown || c.place == Place::Settings ? 1 : 0)
            << "one settings window, made when first asked for";
        if (popup && c.outcome != Outcome::Nothing) {
            EXPECT_TRUE(popup.isNull() || !popup->isVisible()) << "the menu or panel closes as its key acts";
        }
    }
}

TEST_F(MenuBarControllerTest, WithoutATrayTheWindowHoldsTheRowsAndTheButtons) {
    // One active and one waiting transfer, so the window's panel has one row of each.
    transfers = {active(CONTROLLER_OUT_ID, active_status::Moving{10, 100})};
    waiting = {waitingOne()};
    MenuBarController controller(source(), options());
    EXPECT_EQ(controller.trayIcon(), nullptr);
    QWidget* window = controller.fallbackWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* panel = window->findChild<TransfersPanel*>();
    ASSERT_NE(panel, nullptr);
    // Active rows come before waiting ones.
    EXPECT_EQ(panel->rowIds(), (std::vector<std::string>{CONTROLLER_OUT_ID, CONTROLLER_IN_ID}));
    for (const char* part : {TransfersPanel::SHARE_FILES_PART, TransfersPanel::SHARE_CLIPBOARD_PART,
                             TransfersPanel::SETTINGS_PART, TransfersPanel::QUIT_PART}) {
        EXPECT_NE(panel->findChild<QPushButton*>(QString::fromLatin1(part)), nullptr) << part;
    }

    // Clearing the active list and refreshing leaves only the waiting row in the same panel.
    transfers.clear();
    controller.refresh();
    EXPECT_EQ(panel->rowIds(), std::vector<std::string>{CONTROLLER_IN_ID});

    window->hide();
    // activate() shows the hidden window again.
    controller.activate();
    EXPECT_TRUE(window->isVisible());
}

TEST(MenuBarControllerModelTest, TheMenuFollowsTheModelFromItsStartAndSwitchesReceivingInTheCore) {
    twn::test::TempFolder root;
    // A real AppModel in a temp folder, with a platform that does nothing, a captured log and a
    // schedule that never runs the task it is given.
    ui::AppSetup setup = twn::test::appSetupIn(root.path());
    ui::CapturedLog log;
    ui::AppModel::Options modelOptions;
    modelOptions.buildPlatform = shared::desktop::quietPlatform(std::make_shared<shared::desktop::QuietDnsSd>());
    modelOptions.log = &log;
    modelOptions.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
    ui::AppModel model(setup, nullptr, modelOptions);
    // Built from the model itself. All options except trayAvailable are empty, and trayAvailable
    // is false so the window is used.
    MenuBarController controller(
        model, {.makeSettings = {}, .fileManagerIntegrated = {}, .integrateFileManager = {}, .trayAvailable = [] {
                    return false;
                }});
    // Before the model starts, the menu has three entries, the first saying it is starting.
    ASSERT_EQ(controller.entries().size(), 3U);
    EXPECT_EQ(controller.entries()[0].text, ui::NotReadyTexts::STARTING);

    model.start();
    // Waits until the model has loaded settings and the menu has grown past its three not-ready
    // entries.
    test::runQtUntil([&] { return model.settings().has_value() && controller.entries().size() > 3; });
    // Finds the switch by its text each time, since the menu may rebuild and replace its actions.
    auto receiveSwitch = [&controller]() -> QAction* {
        for (QAction* action : controller.menu()->actions()) {
            if (action->text() == QStringLiteral("Receive from Other Devices")) return action;
        }
        return nullptr;
    };
    ASSERT_NE(receiveSwitch(), nullptr);
    const bool before = model.settings()->receiving;
    EXPECT_EQ(receiveSwitch()->isChecked(), before);
    receiveSwitch()->trigger();
    // The trigger goes through the model to the core; the test waits until the stored setting has
    // flipped.
    test::runQtUntil([&] { return model.settings()->receiving != before; });
    ASSERT_NE(receiveSwitch(), nullptr);
    EXPECT_EQ(receiveSwitch()->isChecked(), !before);
    model.shutdown();
}

TEST(MenuBarControllerIconTest, TheTrayIconStandsOutOnALightAndOnADarkPanel) {
    // Two light and two dark panel colours.
    for (const QColor panel :
         {QColor(Qt::white), QColor(0xf0, 0xf0, 0xf0), QColor(0x30, 0x30, 0x30), QColor(Qt::black)}) {
        SCOPED_TRACE(panel.name().toStdString());
        // Draws the tray icon for that panel at 22×22 pixels.
        const QImage drawn = ui::Icons::trayFor(panel).pixmap(22, 22).toImage();
        ASSERT_FALSE(drawn.isNull());
        int strokes = 0;
        int contrasting = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                // Only pixels with alpha of at least 200 count as strokes, so faint edge pixels
                // are left out.
                if (pixel.alpha() < 200) continue;
                ++strokes;
                // Every stroke must differ from the panel by more than 128 in lightness, on a
                // 0–255 scale. On white (255), for example, a stroke must be below 127.
                if (std::abs(pixel.lightness() - panel.lightness()) > 128) ++contrasting;
            }
        }
        EXPECT_GT(strokes, 40);
        EXPECT_EQ(contrasting, strokes);
    }
}

/// A StatusNotifierItem watcher that takes a second to say whether a host is there, on a connection
/// and thread of its own (the code under test shares the test's connection).
class ProbeSlowWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
public:
    // Sleeps a second before answering true. It runs on the thread that serves its own connection,
    // so only that thread waits.
    [[nodiscard]] bool isStatusNotifierHostRegistered() const {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
    }
};

// A thread with its own named session-bus connection that serves the slow watcher. begin() blocks
// until the thread reports whether the watcher's object and service could be registered. The
// destructor stops the thread's event loop and joins it.
class ProbeSlowDesktop final : public QThread {
public:
    static constexpr const char* CONNECTION = "twn-tray-probe-fakes";

    ~ProbeSlowDesktop() override {
        quit();
        wait();
    }
    /// False when the watcher could not take its name.
    bool begin() {
        start();
        // Blocks until run() sets the promise, which it does exactly once, whether or not
        // registration worked.
        return ready_.get_future().get();
    }

protected:
    // The inner block destroys the connection handle and the watcher before disconnectFromBus()
    // runs. The event loop runs only if registration worked; otherwise run() goes straight to
    // cleanup.
    void run() override {
        {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(CONNECTION));
            ProbeSlowWatcher watcher;
            const bool ok = bus.isConnected() &&
                            bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                               QDBusConnection::ExportAllProperties) &&
                            bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            ready_.set_value(ok);
            if (ok) exec();
            bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        }
        QDBusConnection::disconnectFromBus(QString::fromLatin1(CONNECTION));
    }

private:
    std::promise<bool> ready_;
};

TEST_F(MenuBarControllerTest, TheWindowStandsInWhileNoTrayHostIsThereAndGoesWhileOneIs) {
    bool host = false;
    MenuBarController::Options watched = options();
    watched.trayAvailable = [&host] { return host; };
    MenuBarController controller(source(), watched);
    struct Step {
        const char* what;
        bool host;
    };
    // The host comes, goes and comes back, so both switches are checked in each direction.
    const Step steps[] = {{"a host comes", true}, {"the host goes", false}, {"another comes", true}};
    EXPECT_NE(controller.fallbackWindow(), nullptr) << "no host at the start";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        host = step.host;
        // No refresh() is called: the controller has to notice the change in trayAvailable itself
        // while the event loop turns.
        test::runQtUntil([&] { return (controller.trayIcon() != nullptr) == step.host; });
        EXPECT_EQ(controller.fallbackWindow() == nullptr, step.host) << "the window and the icon take turns";
    }
}

using TrayHostProbeTest = MenuBarControllerTest;

TEST_F(TrayHostProbeTest, ASlowTrayHostIsAwaitedWhileTheQtThreadTurnsAndItsIconComesWithTheAnswer) {
    // Needs the private session bus; it is skipped anywhere else.
    if (!qEnvironmentVariableIsSet("TWN_PRIVATE_SESSION_BUS")) {
        GTEST_SKIP() << "runs only on the private bus of tests/tray/with-session-bus.sh";
    }
    ProbeSlowDesktop desktop;
    ASSERT_TRUE(desktop.begin()) << "the watcher could not take its name";
    // Records whether the Qt event loop kept turning while the controller waited for the answer.
    const test::QtLoopTurns turns;
    MenuBarController::Options asked = options();
    // Left empty, so the controller has no tray answer from the options and the slow watcher on
    // the bus gives it.
    asked.trayAvailable = {};
    MenuBarController controller(source(), asked);
    // Neither the icon nor the window stands in before the answer.
    EXPECT_EQ(controller.trayIcon(), nullptr);
    EXPECT_EQ(controller.fallbackWindow(), nullptr);
    // The icon appears only after the watcher's answer, and the window never shows in the
    // meantime.
    test::runQtUntil([&] { return controller.trayIcon() != nullptr; });
    EXPECT_TRUE(turns.keptTurning());
    EXPECT_EQ(controller.fallbackWindow(), nullptr);
}

}  // namespace
}  // namespace twn::tray

#include "MenuBarControllerTest.moc"
#include "ui/TestAppSetup.hpp"
