/*
 * Tests for the tray's transfer rows and the panel that holds them. A fixture keeps `active` and
 * `waiting` lists in place of the model's, and every pause, resume or cancel the rows send back is
 * logged in `calls`. Each test builds a TransferRowView from one of these lists, or a
 * TransferRowLayout directly, finds the row's widgets through RowParts, and checks text, progress,
 * arrow and buttons. Changes to a list only show after refresh(). The last test drives a row from
 * a real AppModel, whose cancel must remove the transfer from the model's list.
 */
#include "tray/TransferRowLayout.hpp"
#include "tray/TransferRowView.hpp"
#include "tray/TransfersPanel.hpp"

#include "shared/desktop/QuietPlatform.hpp"
#include "support/TempFolder.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/TestAppSetup.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/texts/Icons.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
using shared::app::WaitingTransfer;
using ui::HoldControl;
namespace active_status = shared::app::active_status;

// Runs during static initialisation, so the Qt application exists before any widget is built; the
// comma expression turns that call into a value a const bool can hold.
[[maybe_unused]] const bool transferRowsTestApplication = (test::QtTestApplication::ensure(), true);

// Two row ids with the shapes the rows receive: an outgoing id, and an incoming id made of two
// parts.
const std::string OUTGOING_ID = "out:" + std::string(32, 'b');
const std::string INCOMING_ID = "in:" + std::string(64, '7') + ":" + std::string(32, 'c');

/// The parts of a drawn row, found by their names.
struct RowParts {
    // Looks each widget up once by its object name; findChild gives null when a name is missing.
    // Several tests keep using a RowParts after refresh(), which relies on the row keeping the
    // same child widgets.
    explicit RowParts(QWidget& row)
        : layout(row.findChild<TransferRowLayout*>()),
          direction(row.findChild<QLabel*>(QStringLiteral("direction"))),
          what(row.findChild<QLabel*>(QStringLiteral("what"))),
          progress(row.findChild<QProgressBar*>(QStringLiteral("progress"))),
          status(row.findChild<QLabel*>(QStringLiteral("status"))),
          hold(row.findChild<QToolButton*>(QStringLiteral("hold"))),
          cancel(row.findChild<QToolButton*>(QStringLiteral("cancel"))),
          row_(row) {}

    // Visibility is judged relative to the row, so these checks work even though most rows here
    // are never shown on screen.
    [[nodiscard]] bool drawn() const { return layout->isVisibleTo(&row_); }
    [[nodiscard]] bool offersHold() const { return hold->isVisibleTo(&row_); }
    [[nodiscard]] bool offersCancel() const { return cancel->isVisibleTo(&row_); }
    /// Whether the arrow is drawn in full colour (not held), and which way it points.
    [[nodiscard]] bool arrowIs(ui::Icon arrow, bool active) const {
        // Compares pixels rather than icons: the expected arrow is rendered at the label's size
        // and device pixel ratio, in Normal mode for a moving transfer or Disabled mode for a held
        // one.
        const QPixmap drawn = direction->pixmap();
        const QPixmap expected = ui::Icons::icon(arrow).pixmap(
            QSize(TransferRowLayout::DIRECTION_ICON_SIZE, TransferRowLayout::DIRECTION_ICON_SIZE),
            direction->devicePixelRatioF(), active ? QIcon::Normal : QIcon::Disabled);
        return drawn.toImage() == expected.toImage();
    }

    TransferRowLayout* layout;
    QLabel* direction;
    QLabel* what;
    QProgressBar* progress;
    QLabel* status;
    QToolButton* hold;
    QToolButton* cancel;

private:
    QWidget& row_;
};

// Every offer in these tests carries the same transfer id; only the items change.
Offer rowsOffer(std::vector<OfferItem> items) {
    return Offer{TransferId(std::string(32, 'c')), std::move(items)};
}

Offer oneFile(std::string name, std::int64_t size) {
    // A single file item, so the row's "what" is exactly that file's name.
    return rowsOffer({OfferItem{ItemKind::File, size, std::move(name), std::nullopt, std::nullopt}});
}

DeviceId rowsSender() {
    // Only the first byte is set and the rest are zero, which gives one fixed sender id shared by
    // every incoming transfer here.
    const std::array<std::uint8_t, 32> digest{7};
    return DeviceId::fromDigest(digest);
}

/// Lists that stand in for the model's, and what the rows asked of their transfers.
class TransferRowsTest : public ::testing::Test {
protected:
    /// An incoming one from rowsSender(), unless `knownSender` is false.
    ActiveTransfer activeTransfer(const std::string& id, bool incoming, std::string deviceName,
                                  ActiveTransfer::Status status, Offer offer = oneFile("photo.jpg", 1000),
                                  bool knownSender = true) {
        // Each callback logs "pause", "resume" or "cancel" followed by the id, so a test can check
        // which transfer was asked and how. Only an incoming transfer with a known sender gets a
        // sender id; an outgoing one never has one.
        return ActiveTransfer(
            id, incoming, std::move(deviceName), std::move(offer), std::move(status),
            [this, id](bool here) { calls.push_back((here ? "pause " : "resume ") + id); },
            [this, id] { calls.push_back("cancel " + id); }, false,
            incoming && knownSender ? std::optional(rowsSender()) : std::nullopt);
    }
    // Every waiting transfer uses INCOMING_ID and the same sender, so one finder lookup covers all
    // the waiting cases.
    WaitingTransfer waitingTransfer(std::string deviceName, std::int64_t held, std::int64_t total,
                                    std::optional<Paused> paused) {
        return WaitingTransfer(
            INCOMING_ID, rowsSender(), std::move(deviceName), oneFile("film.mkv", total), held, total, 0, paused,
            [this](bool here) { calls.push_back((here ? "pause " : "resume ") + INCOMING_ID); },
            [this] { calls.push_back("cancel " + INCOMING_ID); });
    }
    // The finders read `active` and `waiting` at call time. Replacing a list and calling refresh()
    // therefore changes what a row draws. The lambdas capture the fixture, which outlives every
    // row made in a test.
    TransferRowView::FindActive findActive() {
        return [this](const std::string& id) { return listedTransfer(active, id); };
    }
    TransferRowView::FindWaiting findWaiting() {
        return [this](const std::string& id) { return listedTransfer(waiting, id); };
    }

    std::vector<ActiveTransfer> active;
    std::vector<WaitingTransfer> waiting;
    std::vector<std::string> calls;
};

TEST_F(TransferRowsTest, TheHoldButtonFollowsTheStatusAndCancelIsAlwaysOffered) {
    struct Case {
        ActiveTransfer::Status status;
        std::optional<const char*> holdTip;
        std::optional<std::string> holdCall;
        int progress;
        bool active;
    };
    // The hold button appears only for Moving (as Pause) and for a Paused status whose first flag
    // is set (as Resume). A pause set by the sender alone gets no hold. Progress is in thousandths
    // of the total, so 250 of 1000 bytes gives 250. Only the paused cases draw a quiet arrow.
    const Case cases[] = {
        {active_status::Moving{250, 1000}, "Pause transfer", "pause " + OUTGOING_ID, 250, true},
        {active_status::Paused{true, false, 250, 1000}, "Resume transfer", "resume " + OUTGOING_ID, 250, false},
        {active_status::Paused{true, true, 250, 1000}, "Resume transfer", "resume " + OUTGOING_ID, 250, false},
        {active_status::Paused{false, true, 250, 1000}, std::nullopt, std::nullopt, 250, false},
        {active_status::Connecting{}, std::nullopt, std::nullopt, 0, true},
        {active_status::Waiting{}, std::nullopt, std::nullopt, 0, true},
        {active_status::Confirming{}, std::nullopt, std::nullopt, 0, true},
        {active_status::AwaitingAnswer{}, std::nullopt, std::nullopt, 0, true},
        {active_status::Finishing{}, std::nullopt, std::nullopt, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shared::app::toString(c.status));
        active = {activeTransfer(OUTGOING_ID, false, "Desk", c.status)};
        // Cleared so that each case checks only the call made by its own click.
        calls.clear();
        TransferRowView row(OUTGOING_ID, findActive());
        const RowParts parts(row);
        ASSERT_TRUE(parts.drawn());
        EXPECT_TRUE(parts.arrowIs(ui::Icon::Sending, c.active));
        EXPECT_EQ(parts.what->accessibleName(), QStringLiteral("photo.jpg"));
        EXPECT_EQ(parts.status->accessibleName().toStdString(), ui::statusLine("Desk", c.status));
        EXPECT_EQ(parts.progress->value(), c.progress);
        EXPECT_TRUE(parts.offersCancel());
        EXPECT_EQ(parts.cancel->toolTip(), QStringLiteral("Cancel transfer"));
        EXPECT_EQ(parts.offersHold(), c.holdTip.has_value());
        // With no hold button there is nothing to click.
        if (!c.holdTip) continue;
        EXPECT_EQ(parts.hold->toolTip(), QString::fromLatin1(*c.holdTip));
        parts.hold->click();
        // A click goes straight to the transfer's callback, exactly once.
        EXPECT_EQ(calls, std::vector<std::string>{*c.holdCall});
    }
}

TEST_F(TransferRowsTest, APausedSendTurnsItsArrowQuietAndItsButtonToResumeWhenTheListSaysSo) {
    active = {activeTransfer(OUTGOING_ID, false, "Desk", active_status::Moving{1, 4})};
    TransferRowView row(OUTGOING_ID, findActive());
    const RowParts parts(row);
    // The click only logs the request. The list still says Moving, so the tooltip stays "Pause
    // transfer".
    parts.hold->click();
    EXPECT_EQ(calls, std::vector<std::string>{"pause " + OUTGOING_ID});
    EXPECT_EQ(parts.hold->toolTip(), QStringLiteral("Pause transfer")) << "the row shows the list, not its wishes";

    // Only when the list itself reports the pause, and the row is refreshed, does the row switch
    // to Resume.
    active = {activeTransfer(OUTGOING_ID, false, "Desk", active_status::Paused{true, false, 1, 4})};
    row.refresh();
    EXPECT_TRUE(parts.arrowIs(ui::Icon::Sending, false));
    EXPECT_EQ(parts.hold->toolTip(), QStringLiteral("Resume transfer"));
    // The counts use the singular for one: "1 byte of 4 bytes".
    EXPECT_EQ(parts.status->accessibleName(), QStringLiteral("Paused \u00B7 1 byte of 4 bytes"));
}

TEST_F(TransferRowsTest, AnIncomingTransferPausedBySenderAloneOffersOnlyCancelAndCancelActsAtOnce) {
    active = {activeTransfer(INCOMING_ID, true, "Phone", active_status::Paused{false, true, 500, 1000})};
    TransferRowView row(INCOMING_ID, findActive());
    const RowParts parts(row);
    EXPECT_TRUE(parts.arrowIs(ui::Icon::Receiving, false));
    // The sender's name appears in the status, and 1000 bytes are written as "1 kB".
    EXPECT_EQ(parts.status->accessibleName(), QStringLiteral("Paused by Phone \u00B7 500 bytes of 1 kB"));
    EXPECT_FALSE(parts.offersHold());
    ASSERT_TRUE(parts.offersCancel());
    parts.cancel->click();
    // An active transfer's cancel calls its callback directly, unlike a waiting row's cancel.
    EXPECT_EQ(calls, std::vector<std::string>{"cancel " + INCOMING_ID});
}

TEST_F(TransferRowsTest, AnIncomingRowWhoseSenderIsNotKnownOffersNoButtonsThatWouldDoNothing) {
    for (const ActiveTransfer::Status& status :
         {ActiveTransfer::Status(active_status::Moving{500, 1000}),
          ActiveTransfer::Status(active_status::Paused{true, false, 500, 1000})}) {
        SCOPED_TRACE(shared::app::toString(status));
        // An empty device name and an incoming transfer with no sender id; both the moving and the
        // paused status must then hide both buttons.
        active = {activeTransfer(INCOMING_ID, true, "", status, oneFile("photo.jpg", 1000), false)};
        TransferRowView row(INCOMING_ID, findActive());
        const RowParts parts(row);
        ASSERT_TRUE(parts.drawn());
        EXPECT_FALSE(parts.offersHold());
        EXPECT_FALSE(parts.offersCancel());
    }
}

TEST_F(TransferRowsTest, AWaitingRowTellsWhoItWaitsForHowMuchIsHeldAndWhichHoldApplies) {
    struct Case {
        const char* what;
        std::string deviceName;
        std::int64_t held;
        std::int64_t total;
        std::optional<Paused> paused;
        QString status;
        HoldControl hold;
        int progress;
    };
    // An empty name falls back to "the other device". Paused{false, false} reads as no pause at
    // all. 1.5 MB of 3 MB gives 500; 0 of 0 gives 0 rather than dividing by zero; 20 held of 10
    // offered is capped at 1000.
    const Case cases[] = {
        {"never paused", "Phone", 1500000, 3000000, std::nullopt,
         QStringLiteral("Waiting for Phone to reconnect\u2026 \u00B7 1.5 MB of 3 MB"), HoldControl::Pause, 500},
        {"no name", "", 0, 10, std::nullopt,
         QStringLiteral("Waiting for the other device to reconnect\u2026 \u00B7 0 bytes of 10 bytes"),
         HoldControl::Pause, 0},
        {"paused here", "Phone", 5, 10, Paused{true, false}, QStringLiteral("Paused \u00B7 5 bytes of 10 bytes"),
         HoldControl::Resume, 500},
        {"paused on both sides", "Phone", 5, 10, Paused{true, true},
         QStringLiteral("Paused \u00B7 5 bytes of 10 bytes"), HoldControl::Resume, 500},
        {"paused by the sender", "Phone", 5, 10, Paused{false, true},
         QStringLiteral("Paused by Phone \u00B7 5 bytes of 10 bytes"), HoldControl::None, 500},
        {"a pause of neither side", "Phone", 5, 10, Paused{false, false},
         QStringLiteral("Waiting for Phone to reconnect\u2026 \u00B7 5 bytes of 10 bytes"), HoldControl::Pause, 500},
        {"nothing to hold", "Phone", 0, 0, std::nullopt,
         QStringLiteral("Waiting for Phone to reconnect\u2026 \u00B7 0 bytes of 0 bytes"), HoldControl::Pause, 0},
        {"more held than offered", "Phone", 20, 10, std::nullopt,
         QStringLiteral("Waiting for Phone to reconnect\u2026 \u00B7 20 bytes of 10 bytes"), HoldControl::Pause, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        waiting = {waitingTransfer(c.deviceName, c.held, c.total, c.paused)};
        TransferRowView row(INCOMING_ID, findWaiting());
        const RowParts parts(row);
        ASSERT_TRUE(parts.drawn());
        // The arrow is quiet whatever the pause, because a waiting transfer moves no bytes.
        EXPECT_TRUE(parts.arrowIs(ui::Icon::Receiving, false)) << "a waiting transfer moves nothing";
        EXPECT_EQ(parts.what->accessibleName(), QStringLiteral("film.mkv"));
        EXPECT_EQ(parts.status->accessibleName(), c.status);
        EXPECT_EQ(parts.progress->value(), c.progress);
        // The layout's hold() and the button's visibility must agree: None hides the button.
        EXPECT_EQ(parts.layout->hold(), c.hold);
        EXPECT_EQ(parts.offersHold(), c.hold != HoldControl::None);
        EXPECT_TRUE(parts.offersCancel());
    }
}

TEST_F(TransferRowsTest, PausingAWaitingTransferAsksItAndTheRowFollowsItsNewPause) {
    waiting = {waitingTransfer("Phone", 5, 10, std::nullopt)};
    TransferRowView row(INCOMING_ID, findWaiting());
    const RowParts parts(row);
    EXPECT_EQ(parts.hold->toolTip(), QStringLiteral("Pause transfer"));
    parts.hold->click();

    // The row changes to Resume only after the list changes and refresh() is called, as with
    // active rows.
    waiting = {waitingTransfer("Phone", 5, 10, Paused{true, false})};
    row.refresh();
    EXPECT_EQ(parts.status->accessibleName(), QStringLiteral("Paused \u00B7 5 bytes of 10 bytes"));
    EXPECT_EQ(parts.hold->toolTip(), QStringLiteral("Resume transfer"));
    parts.hold->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"pause " + INCOMING_ID, "resume " + INCOMING_ID}));
}

TEST_F(TransferRowsTest, AWaitingRowsCancelOnlyAsksWhoeverShowsIt) {
    waiting = {waitingTransfer("Phone", 5, 10, std::nullopt)};
    TransferRowView row(INCOMING_ID, findWaiting());
    std::vector<QString> requests;
    // A waiting row's cancel emits cancelRequested with the row id and leaves the transfer's own
    // cancel to whoever handles the signal.
    QObject::connect(&row, &TransferRowView::cancelRequested, [&](const QString& id) { requests.push_back(id); });
    RowParts(row).cancel->click();
    EXPECT_EQ(requests, std::vector<QString>{QString::fromStdString(INCOMING_ID)});
    EXPECT_TRUE(calls.empty()) << "nothing is cancelled before the user answers";
}

TEST_F(TransferRowsTest, PeerTextIsShownLiterallyNeverAsMarkup) {
    const std::string hostile = "<b>x</b>";
    // The peer-chosen device names contain markup on purpose; the status must show them as literal
    // characters.
    active = {activeTransfer(OUTGOING_ID, false, hostile, active_status::Paused{false, true, 0, 1})};
    waiting = {waitingTransfer("<img src=x>", 0, 1, std::nullopt)};
    TransferRowView activeRow(OUTGOING_ID, findActive());
    TransferRowView waitingRow(INCOMING_ID, findWaiting());
    const RowParts activeParts(activeRow);
    const RowParts waitingParts(waitingRow);
    for (const QLabel* label : {activeParts.what, activeParts.status, waitingParts.what, waitingParts.status}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    // The accessible name keeps the raw text, tags and all.
    EXPECT_EQ(activeParts.status->accessibleName(), QStringLiteral("Paused by <b>x</b> \u00B7 0 bytes of 1 byte"));
    EXPECT_EQ(waitingParts.status->accessibleName(),
              QStringLiteral("Waiting for <img src=x> to reconnect\u2026 \u00B7 0 bytes of 1 byte"));

    // What fits is drawn as it is; a text cut to the row's width keeps the whole in its tooltip, which
    // Qt reads as rich text.
    struct Case {
        const char* what;
        QString text;
        bool cut;
    };
    // Long enough to overflow the row's width, so the label must shorten the text.
    const QString longText(200, QLatin1Char('x'));
    const Case cases[] = {
        {"markup that fits", QStringLiteral("<b>x</b>"), false},
        {"markup cut", QStringLiteral("<b>") + longText + QStringLiteral("</b> & <i>"), true},
        // Without a tag Qt would take the escaped text for plain text and show "&amp;".
        {"an ampersand cut", longText + QStringLiteral(" & y"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferRowLayout layout;
        // The same text goes into both labels, so one case checks both the "what" label and the
        // status label.
        layout.setContent(TransferRowLayout::Content{.what = c.text, .status = c.text});
        layout.show();
        for (const char* name : {"what", "status"}) {
            SCOPED_TRACE(name);
            const auto* label = layout.findChild<QLabel*>(QString::fromLatin1(name));
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(label->accessibleName(), c.text);
            if (!c.cut) {
                EXPECT_EQ(label->text(), c.text);
                EXPECT_TRUE(label->toolTip().isEmpty());
                continue;
            }
            // A shortened text ends with an ellipsis character.
            EXPECT_TRUE(label->text().contains(QChar(0x2026)));
            // The tooltip must look like rich text; parsing it as HTML must then give back the
            // exact original, which shows that its markup and ampersands were escaped.
            ASSERT_TRUE(Qt::mightBeRichText(label->toolTip()));
            QTextDocument tip;
            tip.setHtml(label->toolTip());
            EXPECT_EQ(tip.toPlainText(), c.text);
        }
    }
}

TEST_F(TransferRowsTest, ARowFindsItsOwnTransferByIdAndDrawsNothingOnceItIsNoLongerListed) {
    const std::string otherId = "out:" + std::string(32, 'd');
    // The row's transfer is listed second, so the row must find it by id and not by position.
    active = {activeTransfer(otherId, false, "Desk", active_status::Moving{1, 2}, oneFile("other.txt", 2)),
              activeTransfer(OUTGOING_ID, false, "Desk", active_status::Moving{1, 2})};
    waiting = {waitingTransfer("Phone", 5, 10, std::nullopt)};
    TransferRowView activeRow(OUTGOING_ID, findActive());
    TransferRowView waitingRow(INCOMING_ID, findWaiting());
    const RowParts activeParts(activeRow);
    const RowParts waitingParts(waitingRow);
    EXPECT_EQ(activeParts.what->accessibleName(), QStringLiteral("photo.jpg"));

    // Keeps only the other transfer, so OUTGOING_ID is no longer listed anywhere.
    active = {active.front()};
    waiting.clear();
    activeRow.refresh();
    waitingRow.refresh();
    std::vector<QString> requests;
    QObject::connect(&waitingRow, &TransferRowView::cancelRequested,
                     [&](const QString& id) { requests.push_back(id); });
    for (const RowParts* parts : {&activeParts, &waitingParts}) {
        EXPECT_FALSE(parts->drawn());
        EXPECT_FALSE(parts->offersHold());
        EXPECT_FALSE(parts->offersCancel());
        // Even a press that was on its way acts on nothing.
        parts->hold->click();
        parts->cancel->click();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(requests.empty());
    // The emptied row still reports its fixed width.
    EXPECT_EQ(activeRow.width(), TransferRowLayout::WIDTH) << "an emptied row keeps its place";
}

/// The row that `panel` shows for `id`, of a waiting or a running transfer; none when it shows none.
TransferRowView* panelRowOf(const TransfersPanel& panel, const std::string& id, bool waiting = false) {
    // Hidden rows are skipped, and a row must match both the id and the kind (waiting or running).
    for (TransferRowView* row : panel.findChildren<TransferRowView*>()) {
        if (row->id() == id && row->waiting() == waiting && !row->isHidden()) return row;
    }
    return nullptr;
}

TEST_F(TransferRowsTest, ThePanelKeepsEachRowAndItsFocusWhileOtherTransfersComeAndGo) {
    const std::string otherId = "out:" + std::string(32, 'd');
    const auto moving = [this](const std::string& id) {
        return activeTransfer(id, false, "Desk", active_status::Moving{10, 100});
    };
    active = {moving(OUTGOING_ID)};
    // The panel gets the two lists and the two finders from the fixture, so each refresh()
    // re-reads whatever the test has put in them.
    TransfersPanel panel({[this] { return active; }, [this] { return waiting; }, findActive(), findWaiting()},
                         TransfersPanel::Buttons::Share);
    panel.show();
    // Keyboard focus is only kept in an active window, so the focus check depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    TransferRowView* kept = panelRowOf(panel, OUTGOING_ID);
    ASSERT_NE(kept, nullptr);
    QToolButton* cancel = RowParts(*kept).cancel;
    cancel->setFocus();
    ASSERT_TRUE(cancel->hasFocus());

    struct Step {
        std::string what;
        std::vector<ActiveTransfer> active;
        std::vector<WaitingTransfer> waiting;
        std::vector<std::string> rows;
    };
    const WaitingTransfer held = waitingTransfer("Phone", 10, 100, std::nullopt);
    // Rows follow the order of the active list, then the waiting list. When another transfer is
    // listed first, the kept row moves but must still be the same object, with focus still on its
    // cancel button. The waiting transfer that runs again becomes a running row.
    const std::vector<Step> steps{
        {"another transfer starts", {moving(OUTGOING_ID), moving(otherId)}, {}, {OUTGOING_ID, otherId}},
        {"one waits", {moving(OUTGOING_ID), moving(otherId)}, {held}, {OUTGOING_ID, otherId, INCOMING_ID}},
        {"one starts before it", {moving(otherId), moving(OUTGOING_ID)}, {held}, {otherId, OUTGOING_ID, INCOMING_ID}},
        {"the waiting one runs again", {moving(OUTGOING_ID), moving(INCOMING_ID)}, {}, {OUTGOING_ID, INCOMING_ID}},
        {"the others end", {moving(OUTGOING_ID)}, {}, {OUTGOING_ID}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        active = step.active;
        waiting = step.waiting;
        panel.refresh();
        EXPECT_EQ(panel.rowIds(), step.rows);
        EXPECT_EQ(panelRowOf(panel, OUTGOING_ID), kept);
        EXPECT_TRUE(cancel->hasFocus());
        // Whenever INCOMING_ID is waiting it must have a waiting row, and it has a running row
        // only when it is listed as active.
        const bool waits = !step.waiting.empty();
        EXPECT_EQ(panelRowOf(panel, INCOMING_ID, true) != nullptr, waits);
        EXPECT_EQ(panelRowOf(panel, INCOMING_ID) != nullptr, step.rows.back() == INCOMING_ID && !waits)
            << "a transfer that runs again gets a running transfer's row";
    }
}

/// The program's wiring: a row of the app model follows the model's list, and its cancel reaches the
/// engine, whose next list no longer has the transfer.
TEST(TransferRowsModelTest, ARowOfTheModelFollowsItsListAndItsCancelEndsTheSend) {
    twn::test::TempFolder root;
    ui::AppSetup setup = twn::test::appSetupIn(root.path());
    ui::CapturedLog log;
    ui::AppModel::Options options;
    // The quiet platform lets the model start without touching the network. The schedule callback
    // drops every timer, so nothing scheduled ever runs.
    options.buildPlatform = shared::desktop::quietPlatform(std::make_shared<shared::desktop::QuietDnsSd>());
    options.log = &log;
    options.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
    ui::AppModel model(setup, nullptr, options);
    model.start();
    // The model must reach Ready before it can send.
    test::runQtUntil([&] { return std::holds_alternative<ui::phase::Ready>(model.phase()); });

    // The target device uses the same fixed id as rowsSender().
    const shared::app::NearbyDevice desk{rowsSender(), "linux",
                                         shared::trust::DevicePresentation{.name = "Desk", .shortFingerprint = "0700"}};
    model.sendText("hello", desk);
    test::runQtUntil([&] { return !model.transfers().empty(); });
    const std::string id = model.transfers().front().id();
    // This row reads straight from the model instead of from the fixture's lists.
    TransferRowView row(id, model);
    const RowParts parts(row);
    ASSERT_TRUE(parts.drawn());
    EXPECT_EQ(parts.what->accessibleName(), QStringLiteral("Text"));
    // The status changes as the send goes on, so the test waits until the row shows the model's
    // current status line.
    test::runQtUntil([&] {
        return parts.status->accessibleName().toStdString() ==
               ui::statusLine(model.transfers().front().deviceName(), model.transfers().front().status());
    });

    parts.cancel->click();
    // No refresh() is called here, so the row must follow the model's list by itself and stop
    // drawing once the transfer is gone.
    test::runQtUntil([&] { return model.transfers().empty(); });
    EXPECT_FALSE(parts.drawn());
    // Shuts the model down before the row and the model go out of scope.
    model.shutdown();
}

}  // namespace
}  // namespace twn::tray
