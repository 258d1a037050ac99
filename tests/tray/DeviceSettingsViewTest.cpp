/*
 * Tests the device settings page against a real model seeded with trusted devices. It covers the
 * nickname, the verified, blocked and permission toggles, the notice for a change that could not
 * be saved, forgetting a device, and names shown as plain text. `open` seeds the devices, starts
 * the model, shows and activates the window and opens one device's page. Each test then drives the
 * widgets with QTest events and waits in `settleOn` until the model's copy of the device reaches
 * the expected state. Parts are found by object name, and a part that is not found fails the test
 * with its name.
 */
#include "tray/DeviceSettingsView.hpp"

#include "shared/desktop/DataFolder.hpp"
#include "shared/desktop/UiSupport.hpp"
#include "shared/trust/DocumentTrustedDeviceStore.hpp"
#include "tray/Footnote.hpp"
#include "tray/KnownDeviceRow.hpp"
#include "tray/SettingsFixture.hpp"
#include "tray/SettingsSection.hpp"
#include "tray/SettingsView.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using twn::test::listedDevice;
using twn::test::runQtFor;
using twn::test::runQtUntil;
using twn::test::SeededDevice;
using twn::test::seededId;
namespace trust_action = shared::desktop::trust_action;

// Makes the Qt application during static initialisation, before any test builds a widget; the bool
// exists only so the call can run at namespace scope.
[[maybe_unused]] const bool deviceSettingsTestApplication = (twn::test::QtTestApplication::ensure(), true);

template <class Part = QWidget>
Part* devicePagePart(const QWidget& view, const char* name) {
    // findChild searches all descendants, so a part nested inside a section or row is found from
    // the page or row itself.
    auto* found = view.findChild<Part*>(QString::fromLatin1(name));
    // Throwing instead of returning null makes a missing part fail the test with its name, rather
    // than crash on a null dereference.
    if (found == nullptr) throw std::runtime_error(std::string("no part ") + name);
    return found;
}

/// A settings window over a real core that knows the seeded devices, opened at one device's page.
class DeviceSettingsViewTest : public ::testing::Test, protected twn::test::SettingsFixture {
protected:
    // The order matters: devices are seeded before the model starts, so it starts knowing them,
    // and the window must be active before a page opens, because the focus-out case needs real
    // keyboard focus. An ASSERT here returns only from this helper.
    void open(const std::vector<SeededDevice>& devices, std::uint8_t shownSeed) {
        seed(devices);
        model = startedModel(false, devices.size());
        SettingsView::Options options;
        options.log = &log;
        window = std::make_unique<SettingsView>(*model, choices(), std::move(options));
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // `id` is set from the shown seed so that `stored`, `row` and `settleOn` look up the same
        // device the page shows.
        id = seededId(shownSeed);
        window->openDevice(shared::desktop::deviceIdHex(id));
        ASSERT_NE(page(), nullptr);
    }

    // Null when no device page is open, as after the back button or after forgetting.
    [[nodiscard]] DeviceSettingsView* page() const { return window->devicePage(); }
    // Reads the model's current list each time, so it sees changes that have already landed; it
    // throws once the device is no longer listed.
    [[nodiscard]] shared::trust::TrustedDevice stored() const {
        auto device = listedDevice(*model, id);
        if (!device) throw std::runtime_error("the device is not listed");
        return *device;
    }
    [[nodiscard]] QCheckBox* toggle(const char* name) const { return devicePagePart<QCheckBox>(*page(), name); }
    // A linear search of the window's rows by hex id; it gives null if the device has no row.
    [[nodiscard]] KnownDeviceRow* row() const {
        for (const auto& [idHex, shown] : window->deviceRows()) {
            if (idHex == shared::desktop::deviceIdHex(id)) return shown;
        }
        return nullptr;
    }
    [[nodiscard]] static QString rowText(const KnownDeviceRow& shown, const char* part) {
        const auto* label = devicePagePart<QLabel>(shown, part);
        // The name label draws its text cut to its width; the whole name is its tooltip's.
        return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
    }
    // Trust changes reach the model asynchronously, so the Qt loop is run until the device is
    // listed and `done` holds. Checking straight after a click would see the old state.
    void settleOn(const std::function<bool(const shared::trust::TrustedDevice&)>& done) const {
        runQtUntil([&] {
            const auto device = listedDevice(*model, id);
            return device && done(*device);
        });
    }

    std::unique_ptr<ui::AppModel> model;
    std::unique_ptr<SettingsView> window;
    // Replaced by `open`; seed 1 is only a default.
    core::protocol::DeviceId id = seededId(1);
};

// For each case, the stored nickname is first set to `c.stored`, then the field is retyped and
// left in one of four ways. The trimmed text must be stored, and an emptied field clears the
// nickname (nullopt), so the own name "Bench PC" is shown again. For example, "  Desk  " with
// Return stores "Desk".
TEST_F(DeviceSettingsViewTest, TheNicknameIsStoredTrimmedHoweverTheFieldIsLeftAndAnEmptyOneGivesBackTheOwnName) {
    enum class Leave { Return, FocusOut, BackButton, HideWindow };
    struct Case {
        const char* name;
        // nullopt means the device has no nickname.
        std::optional<std::string> stored;
        QString typed;
        Leave leave;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Return", std::nullopt, QStringLiteral("  Desk  "), Leave::Return, "Desk"},
        {"clicking elsewhere", std::nullopt, QStringLiteral("Desk"), Leave::FocusOut, "Desk"},
        {"emptied and left", "Desk", QString(), Leave::FocusOut, std::nullopt},
        {"going back to the list", "Desk", QStringLiteral("Work desk"), Leave::BackButton, "Work desk"},
        // Last: a window shown again is not made active on this platform.
        {"closing the window", "Desk", QStringLiteral("Home desk"), Leave::HideWindow, "Home desk"},
    };
    open({SeededDevice(1, "Bench PC")}, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rename is asked for only when the stored nickname differs from the case's, so the wait
        // below is for a change that will really come.
        if (stored().nickname != c.stored) {
            model->withTrust(id, trust_action::Rename{c.stored});
            settleOn([&](const auto& device) { return device.nickname == c.stored; });
        }
        // Opened again, so the field shows the stored nickname.
        window->openDevice(shared::desktop::deviceIdHex(id));
        // Looked up again after `openDevice`, because each opening makes a new page and a pointer
        // from an earlier case would point into a page that is gone.
        auto* nickname = devicePagePart<QLineEdit>(*page(), DeviceSettingsView::NICKNAME_PART);
        EXPECT_EQ(nickname->text().toStdString(), c.stored.value_or(""));
        // The placeholder shows the name that an empty field falls back to.
        EXPECT_EQ(nickname->placeholderText(), QStringLiteral("Bench PC"));
        nickname->setFocus();
        // Selecting all and pressing Backspace clears the field with real key events, so the field
        // sees an edit, as a user's would make.
        nickname->selectAll();
        QTest::keyClick(nickname, Qt::Key_Backspace);
        QTest::keyClicks(nickname, c.typed);
        switch (c.leave) {
            case Leave::Return:
                QTest::keyClick(nickname, Qt::Key_Return);
                break;
            case Leave::FocusOut:
                // Moving focus to another toggle makes the nickname field lose focus. This works
                // only because `open` waited for the window to be active.
                toggle(DeviceSettingsView::BLOCK_PART)->setFocus();

                break;
            case Leave::BackButton:
                devicePagePart<QAbstractButton>(*page(), DeviceSettingsView::BACK_PART)->click();
                break;
            case Leave::HideWindow:
                window->hide();
                break;
        }
        // For the emptied case `c.expected` is nullopt, so this waits for the nickname to be
        // cleared.
        settleOn([&](const auto& device) { return device.nickname == c.expected; });
        // The row and the page's title show the name the user knows the device by.
        const QString shownName = QString::fromStdString(c.expected.value_or("Bench PC"));
        EXPECT_EQ(rowText(*row(), KnownDeviceRow::NAME_PART), shownName);
        // After the back button there is no page, so the title is checked only while a page is
        // still open.
        if (page() != nullptr) {
            EXPECT_EQ(devicePagePart<QLabel>(*page(), DeviceSettingsView::TITLE_PART)->text(), shownName);
        }
    }
}

// " Desk  " trims to the stored "Desk", so leaving the field must ask for no rename. If it did
// ask, it would overwrite the pending rename to "Elsewhere".
TEST_F(DeviceSettingsViewTest, TheStoredNicknameWithSpacesAroundItAsksForNoChange) {
    SeededDevice desk(1, "Bench PC");
    desk.nickname = "Desk";
    open({desk}, 1);
    // Renamed elsewhere, and not yet published here: a rename asked for now would undo it.
    model->withTrust(id, trust_action::Rename{"Elsewhere"});
    auto* nickname = devicePagePart<QLineEdit>(*page(), DeviceSettingsView::NICKNAME_PART);
    nickname->setText(QStringLiteral(" Desk  "));
    nickname->setFocus();
    QTest::keyClick(nickname, Qt::Key_Return);
    settleOn([](const auto& device) { return device.nickname == std::optional<std::string>("Elsewhere"); });
    // Waits a further 200 ms, so a late rename caused by the field would have had time to land
    // before the last check.
    runQtFor(200);
    EXPECT_EQ(stored().nickname, std::optional<std::string>("Elsewhere"));
}

TEST_F(DeviceSettingsViewTest, TurningVerifiedOffClearsBothPermissionsAndTurningItOnAgainLeavesThemOff) {
    SeededDevice phone(1, "Phone");
    phone.verified = true;
    phone.acceptAutomatically = true;
    phone.showNotifications = true;
    open({phone}, 1);
    auto* verified = toggle(DeviceSettingsView::VERIFIED_PART);
    auto* accept = toggle(DeviceSettingsView::ACCEPT_PART);
    auto* notifications = toggle(DeviceSettingsView::NOTIFICATIONS_PART);
    // A precondition: all three start on, so each change below is seen as a change.
    ASSERT_TRUE(verified->isChecked() && accept->isChecked() && notifications->isChecked());

    verified->click();
    settleOn([](const auto& device) { return !device.verified; });
    // There is no separate wait for the permissions, so their clearing must have landed together
    // with, or before, `verified` turning off.
    EXPECT_FALSE(stored().acceptAutomatically);
    EXPECT_FALSE(stored().showNotifications);
    EXPECT_FALSE(verified->isChecked());
    EXPECT_FALSE(accept->isChecked());
    EXPECT_FALSE(notifications->isChecked());

    // Turning verified on again must not bring back the permissions that were cleared before.
    verified->click();
    settleOn([](const auto& device) { return device.verified; });
    EXPECT_TRUE(verified->isChecked());
    EXPECT_FALSE(accept->isChecked());
    EXPECT_FALSE(notifications->isChecked());
    EXPECT_FALSE(stored().acceptAutomatically || stored().showNotifications);
}

// The page is made again at each opening: the line comes from what the model holds, not from the page.
TEST_F(DeviceSettingsViewTest, AnUnsavedChangeIsSaidOnEveryOpeningOfThePageUntilALaterChangeIsSaved) {
    open({SeededDevice(1, "Phone")}, 1);
    // The trust store's document inside the data folder's documents folder.
    const std::string document = dataDirectory() + "/" + std::string(shared::desktop::DataFolder::DOCUMENTS) + "/" +
                                 std::string(shared::trust::DocumentTrustedDeviceStore::DOCUMENT_NAME);
    // A folder in the document's place: it cannot be replaced, even by root.
    std::filesystem::remove(document);
    // The file inside keeps the folder in the document's place non-empty.
    std::filesystem::create_directories(document + "/in-the-way");
    // Reads the verification section's problem line; it is empty when there is nothing to say.
    const auto said = [this] {
        return devicePagePart<SettingsSection>(*page(), DeviceSettingsView::VERIFICATION_PART)->problem();
    };
    toggle(DeviceSettingsView::VERIFIED_PART)->click();
    // Waits for the failed save to be reported on the page.
    runQtUntil([&] { return !said().isEmpty(); });
    const QString unsaved = said();
    EXPECT_TRUE(unsaved.startsWith(QStringLiteral("\u201cVerified\u201d is changed, but only until Tarnwick quits")))
        << unsaved.toStdString();

    // Back closes the page, and opening it again builds a new one. Its line must still come from
    // the model.
    devicePagePart<QAbstractButton>(*page(), DeviceSettingsView::BACK_PART)->click();
    ASSERT_EQ(page(), nullptr);
    window->openDevice(shared::desktop::deviceIdHex(id));
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(said(), unsaved) << "the page was left and opened again";
    // Closing and showing the window again must keep the same line.
    window->close();
    window->show();
    EXPECT_EQ(said(), unsaved) << "the window was closed and opened again";

    // Saved with a later change: nothing holds only until Tarnwick quits any more.
    std::filesystem::remove_all(document);
    // Any later change saves the whole document, and that saving clears the notice about the
    // earlier unsaved change.
    toggle(DeviceSettingsView::BLOCK_PART)->click();
    settleOn([](const auto& device) { return device.blocked; });
    runQtUntil([&] { return said().isEmpty(); });
    // The document was written as a regular file in the folder's place.
    EXPECT_TRUE(std::filesystem::is_regular_file(document));
}

TEST_F(DeviceSettingsViewTest, WhatADeviceMayDoIsOpenOnlyOnceItIsVerifiedAndNotBlockedAndTheNoteSaysWhy) {
    struct Case {
        const char* name;
        bool verified;
        bool blocked;
        const char* note;
    };
    const Case cases[] = {
        {"not verified", false, false,
         "Only a verified device can be accepted without asking or show its notifications here."},
        {"verified", true, false,
         "Files and text from it can be received without a question, and an Android phone can show its notifications "
         "here."},
        {"verified and blocked", true, true,
         "A blocked device cannot be accepted without asking or show its notifications here. Unblock it first."},
    };
    // Each case starts a fresh window and model, seeded with its own verified and blocked state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeededDevice phone(1, "Phone");
        phone.verified = c.verified;
        phone.blocked = c.blocked;
        open({phone}, 1);
        auto* permissions = devicePagePart<SettingsSection>(*page(), DeviceSettingsView::PERMISSIONS_PART);
        EXPECT_EQ(permissions->footnote()->text(), QString::fromUtf8(c.note));
        auto* accept = toggle(DeviceSettingsView::ACCEPT_PART);
        auto* notifications = toggle(DeviceSettingsView::NOTIFICATIONS_PART);
        // The permission toggles open only for a device that is verified and not blocked; in the
        // other two cases both stay disabled.
        const bool allowed = c.verified && !c.blocked;
        EXPECT_EQ(accept->isEnabled(), allowed);
        EXPECT_EQ(notifications->isEnabled(), allowed);
        EXPECT_EQ(accept->text(), QStringLiteral("Accept without asking"));
        EXPECT_EQ(notifications->text(), QStringLiteral("Show its notifications on this computer"));
        // Only an enabled toggle is clicked; the click must reach the model.
        if (allowed) {
            accept->click();
            settleOn([](const auto& device) { return device.acceptAutomatically; });
            EXPECT_TRUE(accept->isChecked());
        }
        // The window is dropped before the model because it was built on a reference to the model.
        // Then the data folder is removed, so the next case seeds from nothing.
        window.reset();
        model.reset();
        std::filesystem::remove_all(dataDirectory());
    }
}

TEST_F(DeviceSettingsViewTest, ThePermissionsNoteIsGreyExactlyWhileItsSectionIsClosed) {
    // The page opens on a device that is not verified, so the note is made inside a closed section.
    open({SeededDevice(1, "Phone")}, 1);
    // The device is not verified, so the permissions section starts closed.
    auto* permissions = devicePagePart<SettingsSection>(*page(), DeviceSettingsView::PERMISSIONS_PART);
    // The verification's note is never closed: the colour an open note is drawn in.
    auto* open = devicePagePart<SettingsSection>(*page(), DeviceSettingsView::VERIFICATION_PART)->footnote();
    // The colour a widget draws its text in, read from its palette's foreground role.
    const auto drawnIn = [](const QWidget& note) { return note.palette().color(note.foregroundRole()); };
    // The reference colour for an open note.
    const QColor secondary = drawnIn(*open);
    const QColor grey = drawnIn(*permissions->footnote());
    EXPECT_NE(grey, secondary) << "a closed section's note is drawn as an open one's";

    struct Step {
        const char* name;
        const char* part;
        std::function<bool(const shared::trust::TrustedDevice&)> done;
        bool closed;
    };
    // The steps run in order, each from the state the previous one left: verifying opens the
    // section, accepting keeps it open, blocking closes it and unblocking opens it again.
    const Step steps[] = {
        {"verified", DeviceSettingsView::VERIFIED_PART, [](const auto& device) { return device.verified; }, false},
        {"accepted without asking", DeviceSettingsView::ACCEPT_PART,
         [](const auto& device) { return device.acceptAutomatically; }, false},
        {"blocked", DeviceSettingsView::BLOCK_PART, [](const auto& device) { return device.blocked; }, true},
        {"unblocked", DeviceSettingsView::BLOCK_PART, [](const auto& device) { return !device.blocked; }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        toggle(step.part)->click();
        settleOn(step.done);
        // ASSERT, so the colour is not compared when the section's enabled state is already wrong.
        ASSERT_EQ(permissions->isEnabled(), !step.closed);
        EXPECT_EQ(drawnIn(*permissions->footnote()), step.closed ? grey : secondary);
    }
}

TEST_F(DeviceSettingsViewTest, BlockingClearsThePermissionsKeepsVerifiedAndABlockedDeviceIsGivenNoneBack) {
    SeededDevice phone(1, "Phone");
    phone.verified = true;
    phone.acceptAutomatically = true;
    phone.showNotifications = true;
    open({phone}, 1);
    // isVisibleTo(row) checks visibility relative to the row, so the label counts as hidden or
    // shown whatever the window's own state.
    EXPECT_FALSE(devicePagePart<QLabel>(*row(), KnownDeviceRow::BLOCKED_PART)->isVisibleTo(row()));
    // The page is not reopened in this test, so the same toggle keeps following the device's
    // changes.
    auto* accept = toggle(DeviceSettingsView::ACCEPT_PART);
    toggle(DeviceSettingsView::BLOCK_PART)->click();
    settleOn([](const auto& device) { return device.blocked; });
    EXPECT_TRUE(toggle(DeviceSettingsView::BLOCK_PART)->isChecked());
    // Blocking leaves verified on, while both permissions are cleared.
    EXPECT_TRUE(toggle(DeviceSettingsView::VERIFIED_PART)->isChecked());
    EXPECT_FALSE(accept->isChecked());
    EXPECT_FALSE(toggle(DeviceSettingsView::NOTIFICATIONS_PART)->isChecked());
    EXPECT_TRUE(devicePagePart<QLabel>(*row(), KnownDeviceRow::BLOCKED_PART)->isVisibleTo(row()));
    EXPECT_EQ(devicePagePart<QLabel>(*row(), KnownDeviceRow::BLOCKED_PART)->text(), QStringLiteral("Blocked"));

    // A blocked device is given no permission: its toggles are greyed out, and the note says why.
    EXPECT_FALSE(accept->isEnabled());
    EXPECT_FALSE(toggle(DeviceSettingsView::NOTIFICATIONS_PART)->isEnabled());
    EXPECT_EQ(devicePagePart<SettingsSection>(*page(), DeviceSettingsView::PERMISSIONS_PART)->footnote()->text(),
              DeviceSettingsView::permissionsNote(true, true));
    // Unblocking gives none back.
    toggle(DeviceSettingsView::BLOCK_PART)->click();
    settleOn([](const auto& device) { return !device.blocked; });
    // Once unblocked, the still-verified device has its toggle enabled again, but still unchecked.
    EXPECT_TRUE(accept->isEnabled());
    EXPECT_FALSE(accept->isChecked());
    EXPECT_FALSE(stored().acceptAutomatically);
}

TEST_F(DeviceSettingsViewTest, ForgettingAsksFirstThenClosesThePageAndTheRowLeaves) {
    open({SeededDevice(1, "Old phone"), SeededDevice(2, "Laptop")}, 1);
    // The question is a child of the page found by object name; this gives null while it is not
    // shown.
    const auto question = [this]() -> QMessageBox* {
        return page()->findChild<QMessageBox*>(QString::fromLatin1(DeviceSettingsView::FORGET_QUESTION_PART));
    };
    const auto button = [](QMessageBox& box, const QString& text) -> QAbstractButton* {
        for (QAbstractButton* each : box.buttons()) {
            // Qt may put '&' mnemonic markers in button texts, so they are removed before
            // comparing.
            if (each->text().remove(u'&') == text) return each;
        }
        return nullptr;
    };

    // Kept when the question is dismissed.
    devicePagePart<QPushButton>(*page(), DeviceSettingsView::FORGET_PART)->click();
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->text(), QStringLiteral("Forget Old phone?"));
    EXPECT_EQ(question()->informativeText(),
              QStringLiteral("It becomes a new device again, and anything half received from it is deleted."));
    // Rejecting the box is dismissing the question; the device must be kept.
    question()->reject();
    // Gives any late forgetting 100 ms to show before checking that both devices are kept.
    runQtFor(100);
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(model->trusted().size(), 2U);

    devicePagePart<QPushButton>(*page(), DeviceSettingsView::FORGET_PART)->click();
    ASSERT_NE(question(), nullptr);
    QAbstractButton* forget = button(*question(), QStringLiteral("Forget"));
    ASSERT_NE(forget, nullptr);
    forget->click();
    // The page closes at once on the click, before the model has dropped the device.
    EXPECT_EQ(page(), nullptr);
    runQtUntil([&] { return model->trusted().size() == 1U; });
    EXPECT_FALSE(listedDevice(*model, id).has_value());
    ASSERT_EQ(window->deviceRows().size(), 1U);
    // The only row left belongs to the second device.
    EXPECT_EQ(window->deviceRows()[0].first, shared::desktop::deviceIdHex(seededId(2)));
}

TEST_F(DeviceSettingsViewTest, NamesADeviceGaveItselfAreShownAsWrittenAndANicknameTakesTheirPlace) {
    // A name with markup and an ampersand, which must be shown as written, not rendered.
    const std::string marked = "<b>Ann</b> & Bob";
    SeededDevice named(1, marked);
    SeededDevice nicknamed(2, "Galaxy S9");
    nicknamed.nickname = "Mum's phone";
    nicknamed.verified = true;
    open({named, nicknamed}, 1);
    auto* title = devicePagePart<QLabel>(*page(), DeviceSettingsView::TITLE_PART);
    // Plain text format keeps the markup from being drawn as bold text.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), QString::fromStdString(marked));
    EXPECT_EQ(devicePagePart<SettingsSection>(*page(), DeviceSettingsView::NAME_SECTION_PART)->footnote()->text(),
              QStringLiteral("It calls itself \u201c<b>Ann</b> & Bob\u201d. Leave this empty to use that name."));
    EXPECT_EQ(rowText(*row(), KnownDeviceRow::NAME_PART), QString::fromStdString(marked));
    EXPECT_EQ(devicePagePart<QLabel>(*row(), KnownDeviceRow::NAME_PART)->textFormat(), Qt::PlainText);
    // The seal is hidden for a device that is not verified.
    EXPECT_FALSE(devicePagePart<QLabel>(*row(), KnownDeviceRow::SEAL_PART)->isVisibleTo(row()));
    EXPECT_EQ(devicePagePart<QLabel>(*page(), DeviceSettingsView::FINGERPRINT_PART)->text().toStdString(),
              shared::desktop::deviceFingerprint(id));

    // Switching `id` makes `row()` look up the second device's row.
    id = seededId(2);
    window->openDevice(shared::desktop::deviceIdHex(id));
    EXPECT_EQ(devicePagePart<QLabel>(*page(), DeviceSettingsView::TITLE_PART)->text(), QStringLiteral("Mum's phone"));
    EXPECT_EQ(rowText(*row(), KnownDeviceRow::NAME_PART), QStringLiteral("Mum's phone"));
    auto* seal = devicePagePart<QLabel>(*row(), KnownDeviceRow::SEAL_PART);
    EXPECT_TRUE(seal->isVisibleTo(row()));
    EXPECT_EQ(seal->toolTip(), QStringLiteral("Verified"));
    // The row shows the short form of the fingerprint, while the page shows the full one.
    EXPECT_EQ(rowText(*row(), KnownDeviceRow::FINGERPRINT_PART).toStdString(),
              shared::desktop::deviceShortFingerprint(id));
}

}  // namespace
}  // namespace twn::tray
