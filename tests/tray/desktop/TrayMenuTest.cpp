// The tray menu and the transfers panel on the private X desktop, with the tray host that
// tools/with-desktop.sh started (TWN_TRAY): under XEmbed the icon is clicked as a user would, under
// StatusNotifierItem the menu is read and driven over D-Bus as the host does, and without a host the
// window stands in. Screenshots: tray-desktop-menu-*.png, tray-desktop-transfers-*.png,
// tray-desktop-fallback.png, tray-desktop-identity-*.png, and
// tray-desktop-panel-{empty,row,empty-again}.png of a panel that a row comes to and goes from while it
// is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

#include "shared/app/ActiveTransfer.hpp"
#include "shared/app/WaitingTransfer.hpp"
#include "shared/desktop/QuietPlatform.hpp"
#include "support/TempFolder.hpp"
#include "tray/MenuBarController.hpp"
#include "tray/MenuBarPanel.hpp"
#include "tray/TransferRowView.hpp"
#include "tray/TransfersPanel.hpp"
#include "ui/TestAppSetup.hpp"
#include "ui/desktop/Screenshots.hpp"
#include "ui/model/AppModel.hpp"
#include "ui/model/PlatformCheck.hpp"
#include "ui/texts/TransferTexts.hpp"

namespace twn::tray::test {
namespace {

using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using shared::app::ActiveTransfer;
using shared::app::WaitingTransfer;
using ui::test::takeScreenshot;
namespace active_status = shared::app::active_status;

// Each id repeats its own character so the three cannot collide; the panel test expects the rows
// in the order moving, connecting, waiting, and these constants name them in that order.
const std::string kTrayMovingId = "out:" + std::string(32, '1');
const std::string kTrayConnectingId = "out:" + std::string(32, '2');
const std::string kTrayWaitingId = "in:" + std::string(64, '8') + ":" + std::string(32, '3');

// Builds a one-file offer; every offer made here shares the same TransferId, so the listed
// transfers are told apart only by the ids passed beside the offer, never by this one.
Offer trayMenuFile(std::string name, std::int64_t size) {
    return Offer{TransferId(std::string(32, '4')),
                 {OfferItem{ItemKind::File, size, std::move(name), std::nullopt, std::nullopt}}};
}

/// Waits with the Qt loop running until `done` holds, at most `millis`.
bool trayMenuSoon(const std::function<bool()>& done, int millis = 10'000) {
    // The deadline is taken once, so the wait is bounded by `millis` in total however often `done`
    // is polled.
    QDeadlineTimer deadline(millis);
    // `done` is checked before the deadline, so a condition that already holds returns true at
    // once, even when `millis` is zero.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Each turn lets Qt handle up to 20 ms of events: without it no D-Bus call, X event or
        // timer is answered, and the widgets polled by `done` would never change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// Runs a program while the Qt loop keeps answering (the program may be talking to us).
QByteArray trayMenuRun(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    // The process is local, so it lives only as long as this call; callers get back whatever it
    // printed by the time the wait ended.
    QProcess process;
    process.start(program, arguments);
    // Up to 20 seconds while events keep flowing: dbus-send may be calling back into this very
    // process, which would hang with a blocking wait.
    trayMenuSoon([&] { return process.state() == QProcess::NotRunning; }, 20'000);
    // The exit code is read whether or not the program finished within the wait, so a caller that
    // checks it should expect 0 only after a clean run.
    if (exitCode) *exitCode = process.exitCode();
    // Standard output comes first and error output after it, so the parsers below see the
    // program's answer before any complaint it printed.
    return process.readAllStandardOutput() + process.readAllStandardError();
}

/// The lists of a tray in use: a transfer moving, one connecting to a device whose name a mnemonic
/// rule would eat, and one waiting from a device whose name has two ampersands.
class TrayMenuTest : public ::testing::Test {
protected:
    // Every test starts from these lists; a test may clear or replace them before or after
    // building its controller, because `source()` reads them live.
    void SetUp() override {
        // Two active transfers, in the order the panel's rows are later expected: the moving one,
        // whose second count equals the offered size, and the connecting one.
        transfers = {
            ActiveTransfer(
                kTrayMovingId, false, "Desk", trayMenuFile("holiday_photo.jpg", 7'000'000),
                active_status::Moving{3'150'000, 7'000'000}, [](bool) {}, [] {}),
            ActiveTransfer(
                kTrayConnectingId, false, "dev_box", trayMenuFile("R&D notes.txt", 2'000), active_status::Connecting{},
                [](bool) {}, [] {}),
        };
        // A fixed digest gives the waiting transfer's sender the same DeviceId on every run.
        std::array<std::uint8_t, 32> digest{};
        digest.fill(8);
        // The device name carries two ampersands and the file has none, so escaping of names and
        // of file names is checked separately.
        waiting = {WaitingTransfer(
            kTrayWaitingId, DeviceId::fromDigest(digest), "R&&D lab", trayMenuFile("budget.xlsx", 40'000), 10'000,
            40'000, 0, std::nullopt, [](bool) {}, [] {})};
    }

    // Each field is a lambda over `this`: the controller calls them whenever it refreshes, so
    // changes to `phase`, `waitingFor`, `transfers` or `waiting` appear on the next `refresh()`;
    // the fixture outlives every controller, which is local to a test body.
    MenuBarController::Source source() {
        return {.state =
                    [this] {
                        // A new MenuState is built on each call from the fixture's current fields,
                        // so nothing from an earlier call is kept.
                        MenuState state;
                        state.phase = phase;
                        state.waitingFor = waitingFor;
                        // The identity place and the Unanswered trouble are fixed here; only
                        // `phase` and `waitingFor` change between the steps of the start test.
                        state.identityPlace = {true, "Tarnwick device identity"};
                        state.identityTrouble = shared::identity::SecretTrouble::Unanswered;
                        state.transfers = transfers;
                        state.waiting = waiting;
                        // Receiving is reported on in every state, so its menu entries are present
                        // in all tests that use this source.
                        state.receiving = shared::receiving::On{5000, false};
                        state.settings = shared::settings::Settings{};
                        state.fileManagerIntegrated = false;
                        return state;
                    },
                .devices = {.nearby = [] { return std::vector<shared::app::NearbyDevice>{}; },
                            .follow = {},
                            .startLooking = [] {},
                            .stopLooking = [] {}},
                .transfers = {[this] { return transfers; }, [this] { return waiting; },
                              [this](const std::string& id) { return listedTransfer(transfers, id); },
                              [this](const std::string& id) { return listedTransfer(waiting, id); }},
                .sendFiles = {},
                .sendText = {},
                .toggleReceiving = [](ui::AppModel::Failed) {}};
    }

    /// The texts the menu shows, as the user reads them.
    std::vector<std::string> expectedLabels(const MenuBarController& controller) const {
        // Collects depth first, each entry before its submenu, which is the order the D-Bus layout
        // is read in by the StatusNotifierItem test that compares the two.
        std::vector<std::string> labels;
        // A std::function is needed because the lambda calls itself; separators add no text but
        // their submenus are still walked.
        std::function<void(const std::vector<MenuEntry>&)> collect = [&](const std::vector<MenuEntry>& entries) {
            for (const MenuEntry& entry : entries) {
                // The raw entry text is kept, without any mnemonic escaping, so callers must
                // unescape what a host or a widget shows before comparing.
                if (entry.role != MenuRole::Separator) labels.push_back(entry.text);
                collect(entry.submenu);
            }
        };
        collect(controller.entries());
        return labels;
    }

    // Read by the lambdas of `source()`; cleared or replaced by tests before a `refresh()`.
    std::vector<ActiveTransfer> transfers;
    std::vector<WaitingTransfer> waiting;
    // Ready unless a test sets Starting before building its controller.
    MenuPhase phase = MenuPhase::Ready;
    /// Where the identity is kept that a start in `phase` Starting waits for, once it has waited.
    std::optional<shared::identity::SecretPlace> waitingFor;
};

// An unset TWN_TRAY counts as "xembed"; the tests compare against "xembed", "sni" and "none" and
// skip themselves when the host differs.
bool trayIs(const char* kind) {
    return qEnvironmentVariable("TWN_TRAY", QStringLiteral("xembed")) == QLatin1String(kind);
}

/// Takes NAME.png of the whole screen once `shows` holds.
void trayMenuShot(const char* name) {
    // The second argument is left empty, as in every shot here, so the whole screen is taken.
    QString error;
    const auto shot = takeScreenshot(QString::fromLatin1(name), std::nullopt, &error);
    // A fatal assertion inside this helper returns only from the helper, so the calling test runs
    // on after a failed screenshot with the failure recorded.
    ASSERT_TRUE(shot) << error.toStdString();
}

TEST_F(TrayMenuTest, UnderXEmbedTheIconOpensTheMenuOnARightClickAndThePanelOnALeftClick) {
    if (!trayIs("xembed")) GTEST_SKIP() << "the XEmbed tray only";
    // The empty options give the controller no settings maker and no tray check of its own.
    MenuBarController controller(source(), {});
    ASSERT_TRUE(trayMenuSoon([&] { return controller.trayIcon() != nullptr; }))
        << "trayer runs, so the icon is made at the first answer";
    EXPECT_EQ(controller.fallbackWindow(), nullptr);
    // Under XEmbed the menu is a Qt widget menu, so labels follow the widget rules for ampersands.
    EXPECT_EQ(controller.labelStyle(), MenuLabelStyle::Widget);
    QSystemTrayIcon& icon = *controller.trayIcon();
    // A valid geometry with a positive width is taken as proof the host has embedded the icon.
    ASSERT_TRUE(trayMenuSoon([&] { return icon.geometry().isValid() && icon.geometry().width() > 0; }))
        << "the icon never docked";
    // The icon is placed in the panel after it docks: its first geometry is still its own origin.
    QTest::qWait(500);
    // The centre is taken once, after the settle wait, and reused for both the right and the left
    // click.
    const QPoint centre = icon.geometry().center();
    const QStringList at = {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())};

    // Button 3 is the right button; the click goes through the X server, so it reaches the icon
    // the way a user's would.
    trayMenuRun(QStringLiteral("xdotool"), at + QStringList{QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(trayMenuSoon([&] { return controller.menu()->isVisible(); })) << "no menu on a right click";
    QTest::qWait(300);
    trayMenuShot("tray-desktop-menu-xembed");
    std::vector<std::string> shown;
    // Only the top-level actions are read; a label inside a submenu would not be found here.
    for (QAction* action : controller.menu()->actions()) {
        if (!action->isSeparator())
            shown.push_back(action->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString());
    }
    // The connecting transfer's line is its file name, an em dash and the status line for its
    // device; "dev_box" keeps its underscore and "R&D" its ampersand.
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        "R&D notes.txt \u2014 " + ui::statusLine("dev_box", active_status::Connecting{})),
              shown.end());
    // The menu is closed first so the left click that follows is meant for the icon.
    controller.menu()->hide();

    // A click while the closing menu still holds the pointer grab goes to the menu, not to the icon:
    // on a loaded machine the click is given again, once the earlier one has surely been handled.
    const auto panelShown = [&] { return controller.transfersPanel() && controller.transfersPanel()->isVisible(); };
    // At most three left clicks, stopping as soon as the panel shows; the panel's getter may be
    // null until the first click makes it.
    for (int click = 0; click < 3 && !panelShown(); ++click) {
        trayMenuRun(QStringLiteral("xdotool"), at + QStringList{QStringLiteral("click"), QStringLiteral("1")});
        (void)trayMenuSoon(panelShown);
    }
    ASSERT_TRUE(panelShown()) << "no panel on a left click";
    QTest::qWait(300);
    trayMenuShot("tray-desktop-transfers-xembed");
    // The panel popup wraps a TransfersPanel as its content; the cast fails to null if the content
    // is anything else.
    auto* panel = qobject_cast<TransfersPanel*>(controller.transfersPanel()->content());
    ASSERT_NE(panel, nullptr);
    // Active transfers come first in list order, then the waiting one.
    EXPECT_EQ(panel->rowIds(), (std::vector<std::string>{kTrayMovingId, kTrayConnectingId, kTrayWaitingId}));
}

/// The labels of the exported menu with their item ids, in the order of the layout.
std::vector<std::pair<int, QString>> trayMenuLayout(const QString& service) {
    const QString layout = QString::fromUtf8(
        trayMenuRun(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + service,
                     QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu.GetLayout"),
                     QStringLiteral("int32:0"), QStringLiteral("int32:-1"), QStringLiteral("array:string:label")}));
    std::vector<std::pair<int, QString>> items;
    // An id line holds nothing but "int32" and a number, possibly negative; both patterns are
    // built once for all calls.
    static const QRegularExpression idLine(QStringLiteral(R"re(^\s*int32 (-?\d+)\s*$)re"));
    static const QRegularExpression labelValue(QStringLiteral(R"re(^\s*variant\s+string "(.*)"\s*$)re"));
    // Stays -1 until the first id line, so a label read before any id would be filed under -1.
    int id = -1;
    bool labelNext = false;
    for (const QString& line : layout.split(QLatin1Char('\n'))) {
        // The last id seen belongs to the item being read; an item without a label moves the id on
        // and is left out.
        if (const auto match = idLine.match(line); match.hasMatch()) id = match.captured(1).toInt();
        if (labelNext) {
            if (const auto match = labelValue.match(line); match.hasMatch()) items.emplace_back(id, match.captured(1));
        }
        // Set after the checks above, so the line naming "label" arms the read of the very next
        // line only, which holds its variant value.
        labelNext = line.contains(QStringLiteral("string \"label\""));
    }
    return items;
}

/// The middle of the StatusNotifierItem host's panel (it holds only the tray), as xdotool finds it.
std::optional<QPoint> trayMenuHostPanelCentre() {
    // Visible windows of the panel program's class, one window id per line.
    const QString windows = QString::fromUtf8(
        trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--classname"), QStringLiteral("xfce4-panel")}));
    for (const QString& window : windows.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Keys missing from xdotool's output read as 0 through operator[], so a window whose
        // geometry could not be read fails the size check below.
        std::map<QString, int> values;
        const QString shell = QString::fromUtf8(trayMenuRun(
            QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}));
        for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            // Lines without '=' or starting with it are skipped; a value that is not a number
            // becomes 0.
            if (equals > 0) values[line.left(equals)] = line.mid(equals + 1).toInt();
        }
        const int width = values[QStringLiteral("WIDTH")];
        const int height = values[QStringLiteral("HEIGHT")];
        // The first window whose two sides both lie within 1 to 64 pixels is taken for the small
        // tray panel, skipping larger panel windows.
        if (width > 0 && width <= 64 && height > 0 && height <= 64) {
            // X and Y are the window's top-left, so adding half the size gives its middle: X 1000,
            // WIDTH 40 gives 1020.
            return QPoint(values[QStringLiteral("X")] + width / 2, values[QStringLiteral("Y")] + height / 2);
        }
    }
    return std::nullopt;
}

/// What a dbusmenu host shows for a label: "__" is '_', and a single '_' marks the next character.
QString trayMenuShown(const QString& label) {
    // Applies the dbusmenu rule the doc comment states: "dev__box" yields "dev_box" and "_Quit"
    // yields "Quit".
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // A lone trailing '_' has no following character and is kept as is.
        if (label[i] == QLatin1Char('_') && i + 1 < label.size()) ++i;
        shown += label[i];
    }
    return shown;
}

TEST_F(TrayMenuTest, UnderStatusNotifierItemTheExportedMenuShowsTheNamesAsTheyAreAndAnswersEvents) {
    if (!trayIs("sni")) GTEST_SKIP() << "the StatusNotifierItem tray only";
    MenuBarController controller(source(), {});
    // The icon appears once the StatusNotifierItem watcher answers.
    ASSERT_TRUE(trayMenuSoon([&] { return controller.trayIcon() != nullptr; }));
    EXPECT_EQ(controller.fallbackWindow(), nullptr);
    // Under this host the labels are written for D-Bus, where '_' is the mnemonic sign, so
    // underscores in names must come through doubled.
    EXPECT_EQ(controller.labelStyle(), MenuLabelStyle::DBus);
    // Qt registers the item by its connection's unique name: the watcher knows it as "NAME/PATH".
    QString service;
    ASSERT_TRUE(trayMenuSoon([&] {
        // Captures the unique name, which starts with ':', from the watcher's list; only the first
        // registered item is taken.
        static const QRegularExpression item(QStringLiteral(R"re(string "(:[^"/]+)/StatusNotifierItem")re"));
        const QString items = QString::fromUtf8(trayMenuRun(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
             QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("string:org.kde.StatusNotifierWatcher"),
             QStringLiteral("string:RegisteredStatusNotifierItems")}));
        // Each poll runs dbus-send again, so a watcher that starts late is still found within the
        // wait.
        if (const auto match = item.match(items); match.hasMatch()) service = match.captured(1);
        return !service.isEmpty();
    })) << "the item never registered";
    // The host opens the menu on a right click of its panel, which holds only the tray, and asks
    // the menu's layout over D-Bus before it draws it.
    QTest::qWait(500);
    // The point is found by the panel's window, not by the icon's geometry, which this host does
    // not report the way XEmbed does.
    const std::optional<QPoint> panel = trayMenuHostPanelCentre();
    ASSERT_TRUE(panel) << "no tray panel on the screen";
    // The host reads the menu over D-Bus before drawing it, which makes Qt announce the menu as
    // about to show; the spy counts that.
    QSignalSpy opened(controller.menu(), &QMenu::aboutToShow);
    trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(panel->x()),
                                            QString::number(panel->y()), QStringLiteral("click"), QStringLiteral("3")});
    // Only an expectation, so the layout below is still checked when the host's own menu failed to
    // open.
    EXPECT_TRUE(trayMenuSoon([&] { return opened.count() > 0; })) << "the host never opened the menu";
    QTest::qWait(700);
    trayMenuShot("tray-desktop-menu-sni");
    // Closes the host's menu so it holds no grab during the D-Bus calls that follow.
    trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});

    // Read straight from the exported menu, as the host reads it, rather than from the widgets.
    const std::vector<std::pair<int, QString>> items = trayMenuLayout(service);
    std::vector<std::string> shown;
    std::map<std::string, int> ids;
    for (const auto& [id, label] : items) {
        // Labels that come back empty are left out, so that the list lines up with expectedLabels,
        // which leaves separators out.
        if (label.isEmpty()) continue;
        shown.push_back(trayMenuShown(label).toStdString());
        // Keyed by the shown text; were two entries to read the same, the later id would win.
        ids[shown.back()] = id;
    }
    EXPECT_EQ(shown, expectedLabels(controller));
    ASSERT_TRUE(ids.contains("Quit Tarnwick"));

    // Counts quit requests so the click below can be seen to arrive without ending the test
    // program.
    QSignalSpy quits(&controller, &MenuBarController::quitRequested);
    int exitCode = -1;
    // Sends the "clicked" event for the quit item's id with an int32 0 as data and a zero
    // timestamp, as a host would on a click.
    trayMenuRun(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + service,
                 QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu.Event"),
                 QStringLiteral("int32:%1").arg(ids["Quit Tarnwick"]), QStringLiteral("string:clicked"),
                 QStringLiteral("variant:int32:0"), QStringLiteral("uint32:0")},
                &exitCode);
    // 0 means dbus-send got a reply and no error from the menu.
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(trayMenuSoon([&] { return quits.count() == 1; })) << "the host's click did not reach the menu";

    // The pointer is placed where the activation says it happened, so the panel opens at the same
    // point the event names.
    trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("60")});
    // Activate is the call a host makes on a left click; its two numbers are the same point the
    // pointer was moved to.
    trayMenuRun(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + service,
                 QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem.Activate"),
                 QStringLiteral("int32:900"), QStringLiteral("int32:60")});
    ASSERT_TRUE(trayMenuSoon([&] { return controller.transfersPanel() && controller.transfersPanel()->isVisible(); }))
        << "no panel on the host's activation";
    QTest::qWait(300);
    trayMenuShot("tray-desktop-transfers-sni");
}

/// trayer's process, found by its panel's window; none when it does not run.
std::optional<qint64> trayerPid() {
    // Matches the class name "panel" exactly and takes the first such window; the result is empty
    // when none is found.
    const QString window = QString::fromUtf8(trayMenuRun(QStringLiteral("xdotool"),
                                                         {QStringLiteral("search"), QStringLiteral("--classname"),
                                                          QStringLiteral("^panel$")}))
                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                               .value(0);
    if (window.isEmpty()) return std::nullopt;
    // `read` stays false when xdotool printed no number, so a window without a known process gives
    // none rather than 0.
    bool read = false;
    const qint64 pid =
        QString::fromUtf8(trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), window}))
            .trimmed()
            .toLongLong(&read);
    return read ? std::optional<qint64>(pid) : std::nullopt;
}

/// Starts trayer as tools/with-desktop.sh does; true once its panel shows.
bool startTrayer() {
    // Detached so trayer keeps running after the test, for the desktop's later tests; false when
    // it could not be started at all.
    if (!QProcess::startDetached(
            QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
             QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
             QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--SetPartialStrut"),
             QStringLiteral("true"), QStringLiteral("--transparent"), QStringLiteral("false")})) {
        return false;
    }
    // Waits up to 10 seconds for trayer's panel window to appear.
    return trayMenuSoon([] { return trayerPid().has_value(); });
}

TEST_F(TrayMenuTest, WhenTheTrayHostGoesTheWindowTakesItsPlaceAndGoesWhenAHostComesBack) {
    if (!trayIs("xembed")) GTEST_SKIP() << "the XEmbed tray only: trayer is ended and started again";
    MenuBarController controller(source(), {});
    ASSERT_TRUE(trayMenuSoon([&] { return controller.trayIcon() != nullptr; })) << "no icon with trayer running";
    EXPECT_EQ(controller.fallbackWindow(), nullptr);
    // The process id is found before the kill, while the panel is still up.
    const std::optional<qint64> trayer = trayerPid();
    ASSERT_TRUE(trayer.has_value()) << "trayer's panel is not found";

    // The panel ends as a crashed one would; the desktop's later tests get a new one, whatever happens.
    ASSERT_EQ(::kill(static_cast<pid_t>(*trayer), SIGKILL), 0);
    // Its destructor runs on every way out of the test, failed assertions included, and starts
    // trayer only when none runs, so a trayer the test already restarted is not doubled.
    struct Restart {
        ~Restart() {
            if (!trayerPid()) (void)startTrayer();
        }
    } restart;
    // With the host gone the controller drops the icon and shows its window instead.
    ASSERT_TRUE(trayMenuSoon([&] { return controller.fallbackWindow() != nullptr; }))
        << "no window took the place of the icon";
    EXPECT_EQ(controller.trayIcon(), nullptr);
    // Exposure, not just creation, so the shot that follows shows the window drawn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.fallbackWindow()));
    QTest::qWait(300);
    trayMenuShot("tray-desktop-host-gone");

    // From here the test's own trayer is the one the desktop keeps.
    ASSERT_TRUE(startTrayer()) << "trayer did not start again";
    ASSERT_TRUE(trayMenuSoon([&] { return controller.trayIcon() != nullptr; })) << "no icon once a host came back";
    EXPECT_EQ(controller.fallbackWindow(), nullptr) << "the window stays beside the icon";
    // A new icon has its own docking to wait for before it counts as placed.
    ASSERT_TRUE(trayMenuSoon([&] { return controller.trayIcon()->geometry().width() > 0; }))
        << "the new icon never docked";
}

TEST_F(TrayMenuTest, WithoutATrayHostTheWindowHoldsTheTransfersAndTheActions) {
    if (!trayIs("none")) GTEST_SKIP() << "the desktop without a tray only";
    MenuBarController controller(source(), {});
    // With no host the window appears instead of an icon.
    ASSERT_TRUE(trayMenuSoon([&] { return controller.fallbackWindow() != nullptr; }));
    EXPECT_EQ(controller.trayIcon(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.fallbackWindow()));
    QTest::qWait(300);
    QString error;
    const auto shot = takeScreenshot(QStringLiteral("tray-desktop-fallback"), std::nullopt, &error);
    ASSERT_TRUE(shot) << error.toStdString();
    auto* panel = controller.fallbackWindow()->findChild<TransfersPanel*>();
    ASSERT_NE(panel, nullptr);
    // Three rows: the two active transfers and the waiting one.
    EXPECT_EQ(panel->rowIds().size(), 3U);
    // Found by its object name; the test relies on the window naming the label "closeNote".
    auto* note = controller.fallbackWindow()->findChild<QLabel*>(QStringLiteral("closeNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Closing this window quits Tarnwick."));

    // Closed by its title bar, through the window manager, as a user does: Tarnwick quits.
    QSignalSpy quit(&controller, &MenuBarController::quitRequested);
    // The X window id in decimal, as xdotool takes it.
    const QString window = QString::number(controller.fallbackWindow()->winId());
    // --sync waits until the window is active, so alt+F4 reaches the window manager for this
    // window and not for another.
    trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                                            QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(trayMenuSoon([&] { return quit.count() > 0; })) << "closing the window did not quit";
}

/// The size of `window` as the X server has it, which may lag behind what Qt asked for.
std::optional<QSize> trayMenuXSize(const QWidget& window) {
    const QString shell = QString::fromUtf8(
        trayMenuRun(QStringLiteral("xdotool"),
                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window.winId())}));
    std::map<QString, int> values;
    for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) values[line.left(equals)] = line.mid(equals + 1).toInt();
    }
    // No WIDTH means xdotool knew no such window or failed; HEIGHT missing beside it would read as
    // 0.
    if (!values.contains(QStringLiteral("WIDTH"))) return std::nullopt;
    return QSize(values[QStringLiteral("WIDTH")], values[QStringLiteral("HEIGHT")]);
}

/// Where to click the tray icon of `controller` once it has docked; none when it never did.
std::optional<QPoint> trayMenuDockedIcon(const MenuBarController& controller) {
    // Each wait is up to 10 seconds, and either one timing out gives none.
    if (!trayMenuSoon([&] { return controller.trayIcon() != nullptr; })) return std::nullopt;
    const QSystemTrayIcon& icon = *controller.trayIcon();
    if (!trayMenuSoon([&] { return icon.geometry().isValid() && icon.geometry().width() > 0; })) return std::nullopt;
    // The icon is placed in the panel after it docks: its first geometry is still its own origin.
    QTest::qWait(500);
    return icon.geometry().center();
}

/// Clicks `button` ("1" left, "3" right) at `at` until `shown` holds: a click while a closing popup
/// still holds the pointer goes to that popup, so on a loaded machine it is given again.
bool trayMenuClickUntil(const QPoint& at, const char* button, const std::function<bool()>& shown) {
    // No click at all when `shown` already holds; otherwise at most three, each followed by a wait
    // of up to 10 seconds.
    for (int click = 0; click < 3 && !shown(); ++click) {
        trayMenuRun(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QString::fromLatin1(button)});
        (void)trayMenuSoon(shown);
    }
    // The final state decides, so a popup that shows after the last wait still counts.
    return shown();
}

TEST_F(TrayMenuTest, TheOpenPanelGrowsForARowThatArrivesAndShrinksOnceItGoes) {
    // Runs under XEmbed, opened by a left click on the icon, and without a host, in the window.
    if (trayIs("sni")) GTEST_SKIP() << "opened by a click on the XEmbed icon, or the window without a tray";
    // The panel opens with no rows, so its first size is the empty one the end is compared with.
    transfers.clear();
    waiting.clear();
    MenuBarController controller(source(), {});
    // The top-level window whose size is measured: the fallback window without a host, the panel
    // popup under XEmbed.
    QWidget* shell = nullptr;
    if (trayIs("none")) {
        ASSERT_TRUE(trayMenuSoon([&] { return controller.fallbackWindow() != nullptr; }));
        shell = controller.fallbackWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell));
    } else {
        const std::optional<QPoint> icon = trayMenuDockedIcon(controller);
        ASSERT_TRUE(icon) << "the icon never docked";
        ASSERT_TRUE(trayMenuClickUntil(*icon, "1", [&] {
            return controller.transfersPanel() && controller.transfersPanel()->isVisible();
        })) << "no panel on a left click";
        shell = controller.transfersPanel();
    }
    auto* content = shell->findChild<TransfersPanel*>();
    ASSERT_NE(content, nullptr);
    QTest::qWait(300);
    // The baseline for both the growth and the return to the same size.
    const QSize empty = shell->size();
    // Qt and the X server must agree before anything changes, or the growth below could not be
    // told from lag.
    EXPECT_EQ(trayMenuXSize(*shell), empty);
    trayMenuShot("tray-desktop-panel-empty");
    // Taken while the panel is empty and used for both on-screen checks below.
    const QRect screen = shell->screen()->geometry();

    transfers = {ActiveTransfer(
        kTrayMovingId, false, "Desk", trayMenuFile("holiday_photo.jpg", 7'000'000),
        active_status::Moving{3'150'000, 7'000'000}, [](bool) {}, [] {})};
    // Makes the controller read the source again; the new row reaches the open panel without
    // closing it.
    controller.refresh();
    // A failed read counts as the old size, so only a real growth at the X server ends the wait.
    ASSERT_TRUE(trayMenuSoon([&] { return trayMenuXSize(*shell).value_or(empty).height() > empty.height(); }))
        << "the panel kept its size";
    QTest::qWait(300);
    trayMenuShot("tray-desktop-panel-row");
    auto* row = content->findChild<TransferRowView*>();
    ASSERT_NE(row, nullptr);
    // For a top-level window this is its inner rectangle in screen coordinates, the same space the
    // rows are mapped into.
    const QRect inside = shell->geometry();
    // A part's rectangle in screen coordinates: its top-left mapped out, with its own size.
    const auto onScreen = [](const QWidget& part) { return QRect(part.mapToGlobal(QPoint(0, 0)), part.size()); };
    EXPECT_TRUE(inside.contains(onScreen(*row))) << "the row is cut off";
    EXPECT_GE(row->height(), row->sizeHint().height()) << "the row is squashed";
    // Hidden buttons are skipped; each visible one must lie wholly inside the window.
    for (const QToolButton* button : row->findChildren<QToolButton*>()) {
        if (!button->isVisible()) continue;
        EXPECT_TRUE(inside.contains(onScreen(*button))) << button->objectName().toStdString();
    }
    // The frame geometry includes the window manager's decoration, so the whole panel must stay on
    // the screen.
    EXPECT_TRUE(screen.contains(shell->frameGeometry())) << "the panel left the screen";
    EXPECT_EQ(trayMenuXSize(*shell), shell->size());

    transfers.clear();
    controller.refresh();
    // The X size must return exactly to the empty one, not merely shrink.
    ASSERT_TRUE(trayMenuSoon([&] { return trayMenuXSize(*shell) == empty; })) << "the panel stayed tall";
    QTest::qWait(300);
    trayMenuShot("tray-desktop-panel-empty-again");
    EXPECT_EQ(shell->size(), empty);
    EXPECT_TRUE(screen.contains(shell->frameGeometry()));
}

TEST_F(TrayMenuTest, UnderXEmbedAMenuOpenWhileTheStartWaitsStaysOpenWithEachNewLine) {
    if (!trayIs("xembed")) GTEST_SKIP() << "the XEmbed tray only";
    // Set before the controller is built, so its first menu is the starting one.
    phase = MenuPhase::Starting;
    // The settings maker gives the controller a window to show on Ctrl+, later in the test.
    MenuBarController controller(source(), {.makeSettings = [] { return new QWidget; },
                                            .fileManagerIntegrated = {},
                                            .integrateFileManager = {},
                                            .trayAvailable = {}});
    const std::optional<QPoint> icon = trayMenuDockedIcon(controller);
    ASSERT_TRUE(icon) << "the icon never docked";
    ASSERT_TRUE(trayMenuClickUntil(*icon, "3", [&] { return controller.menu()->isVisible(); }))
        << "no menu on a right click";
    QTest::qWait(300);
    trayMenuShot("tray-desktop-menu-starting");

    struct Step {
        const char* what;
        MenuPhase phase;
        std::optional<shared::identity::SecretPlace> waitingFor;
        std::string_view line;
        const char* shot;
    };
    // Steps run in order while the same menu stays open: first the wait for the keyring, then the
    // give-up that leaves no identity.
    const Step steps[] = {
        {"waiting for the keyring", MenuPhase::Starting,
         shared::identity::SecretPlace{true, "Tarnwick device identity"}, ui::NotReadyTexts::KEYRING_NOT_ANSWERING,
         "tray-desktop-menu-starting-waits"},
        {"given up", MenuPhase::NoIdentity, std::nullopt, MenuModel::TRY_START_AGAIN,
         "tray-desktop-menu-starting-gave-up"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        phase = step.phase;
        waitingFor = step.waitingFor;
        // The menu's lines change while it is open, which is what this test holds the menu to.
        controller.refresh();
        // An open menu that X takes off the screen is gone within a turn or two of the loop.
        QTest::qWait(500);
        ASSERT_TRUE(controller.menu()->isVisible()) << "the menu closed";
        // The menu must be resized in place at the X server, not just in Qt.
        EXPECT_EQ(trayMenuXSize(*controller.menu()), controller.menu()->size());
        std::vector<QString> shown;
        for (QAction* action : controller.menu()->actions()) shown.push_back(action->text());
        // The expected line is escaped by the widget label rules before comparing, because these
        // texts are read raw from the actions.
        EXPECT_NE(std::find(shown.begin(), shown.end(), menuLabel(step.line, MenuLabelStyle::Widget)), shown.end());
        trayMenuShot(step.shot);
    }
    // The menu that stayed open takes its keys, as it does while Tarnwick runs.
    trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+comma")});
    ASSERT_TRUE(trayMenuSoon([&] { return controller.settingsWindow() && controller.settingsWindow()->isVisible(); }))
        << "Ctrl+, opened no settings";
    // Opening settings takes the menu down.
    EXPECT_FALSE(controller.menu()->isVisible());
    // Closed so nothing of this test stays open for the next one.
    controller.settingsWindow()->close();
}

TEST_F(TrayMenuTest, UnderXEmbedTheMenuAndThePanelLeaveTheKeysToAWindowOfAnotherProgramThatTakesTheFocus) {
    if (!trayIs("xembed")) GTEST_SKIP() << "the XEmbed tray only";
    // A prompt that opens while the start waits: the keyring's, asking for its password.
    phase = MenuPhase::Starting;
    // No options: this test needs no settings window.
    MenuBarController controller(source(), {});
    const std::optional<QPoint> icon = trayMenuDockedIcon(controller);
    ASSERT_TRUE(icon) << "the icon never docked";
    struct Case {
        const char* what;
        const char* button;
        std::function<QWidget*()> opened;
    };
    // The menu by a right click, the panel by a left one; each case opens its popup afresh.
    const Case cases[] = {
        {"the menu", "3", [&]() -> QWidget* { return controller.menu(); }},
        {"the transfers panel", "1", [&]() -> QWidget* { return controller.transfersPanel(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Asks the getter each time, since the panel may not exist until the click makes it.
        const auto shown = [&] { return c.opened() != nullptr && c.opened()->isVisible(); };
        ASSERT_TRUE(trayMenuClickUntil(*icon, c.button, shown));
        QTest::qWait(300);
        // Local to each case and killed at its end, so the next case opens with no prompt on the
        // screen.
        QProcess prompt;
        prompt.start(QStringLiteral("xmessage"), {QStringLiteral("-center"), QStringLiteral("Password:")});
        // Only proves the program started; the wait below gives its window up to 10 seconds to
        // appear and take the focus.
        ASSERT_TRUE(prompt.waitForStarted());
        EXPECT_TRUE(trayMenuSoon([&] { return !shown(); })) << "still open over the window that has the focus";
        // No Qt popup may keep the grab, or the other program's window would not get the keys.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        QTest::qWait(300);
        // The button decides the shot's name: '3' for the menu, anything else for the panel.
        trayMenuShot(c.button[0] == '3' ? "tray-desktop-menu-other-window" : "tray-desktop-panel-other-window");
        prompt.kill();
        prompt.waitForFinished();
    }
}

/// Tells the model's owner nothing: the menu test needs none of it.
class TrayMenuNoEvents final : public ui::AppEvents {
public:
    // Every callback ignores its arguments.
    void receivedText(const std::string&, const std::string&) override {}
    void receivedNotification(const core::protocol::message::NotificationPayload&, const std::string&) override {}
    void transferEnded(const shared::app::EndedTransfer&, const std::vector<std::string>&) override {}
    void sendFailed(const std::string&, const std::string&) override {}
};

TEST_F(TrayMenuTest, WithoutASystemBusARealStartRunsAndItsMenuSaysWhatIsMissing) {
    if (!trayIs("xembed")) GTEST_SKIP() << "the XEmbed tray only";
    // A fresh folder for the model's data and for the bus path that nothing creates.
    twn::test::TempFolder root;
    // The old value is kept so the destructor below can put it back.
    const QByteArray before = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Points the system bus at a socket path inside the fresh folder that the test never makes, so
    // connecting to it fails.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=") + QByteArray::fromStdString(root / "no-bus"));
    // Declared before the model and the setup, so it runs after both are destroyed; a value that
    // was empty or unset ends unset.
    struct Restore {
        QByteArray value;
        ~Restore() {
            if (value.isEmpty()) {
                qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            } else {
                qputenv("DBUS_SYSTEM_BUS_ADDRESS", value);
            }
        }
    } restore{before};

    // The model keeps its files under the temporary folder.
    ui::AppSetup setup = twn::test::appSetupIn(root.path());
    ui::CapturedLog log;
    ui::AppModel::Options options;
    options.log = &log;
    TrayMenuNoEvents events;
    ui::AppModel model(setup, &events, options);
    {
        MenuBarController controller(model, {});
        // Started after the controller exists, so the controller follows the start from its first
        // phase.
        model.start();
        // Up to 30 seconds for the start to finish: the missing bus found and receiving known.
        ASSERT_TRUE(trayMenuSoon(
            [&] { return model.missingService() == ui::MissingService::SystemBus && model.receiving().has_value(); },
            30'000))
            << "the start did not run to the end";
        // A missing system bus still leaves the model Ready.
        ASSERT_TRUE(std::holds_alternative<ui::phase::Ready>(model.phase()));
        ASSERT_TRUE(trayMenuSoon([&] { return controller.trayIcon() != nullptr; }));
        QSystemTrayIcon& icon = *controller.trayIcon();
        ASSERT_TRUE(trayMenuSoon([&] { return icon.geometry().isValid() && icon.geometry().width() > 0; }))
            << "the icon never docked";
        QTest::qWait(500);
        const QPoint centre = icon.geometry().center();
        trayMenuRun(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("click"), QStringLiteral("3")});
        ASSERT_TRUE(trayMenuSoon([&] { return controller.menu()->isVisible(); })) << "no menu on a right click";
        QTest::qWait(300);
        trayMenuShot("tray-desktop-menu-no-system-bus");
        std::vector<QString> shown;
        // Top-level action texts, compared raw.
        for (QAction* action : controller.menu()->actions()) shown.push_back(action->text());
        const auto has = [&](std::string_view text) {
            return std::find(shown.begin(), shown.end(), QString::fromUtf8(text.data(), qsizetype(text.size()))) !=
                   shown.end();
        };
        // Both the missing-bus line and its hint are listed, beside the normal sharing entry, and
        // no identity warning.
        EXPECT_TRUE(has(ui::PlatformCheck::NO_SYSTEM_BUS));
        EXPECT_TRUE(has(ui::PlatformCheck::NO_SYSTEM_BUS_HINT));
        EXPECT_TRUE(has(MenuModel::SHARE_FILES));
        EXPECT_FALSE(has(ui::NotReadyTexts::NO_IDENTITY));
        // Hidden so the menu does not outlast its controller.
        controller.menu()->hide();
    }
    bool closed = false;
    // The callback only records that shutdown finished; its outcome is not checked.
    model.shutdown([&closed](shared::desktop::Outcome<void>) { closed = true; });
    ASSERT_TRUE(trayMenuSoon([&] { return closed; }));
}

/// Clicks the middle of `widget`'s `area` (its own rectangle when none) as the user would.
void trayMenuClick(const QWidget& widget, std::optional<QRect> area = std::nullopt) {
    const QPoint at = widget.mapToGlobal(area.value_or(widget.rect()).center());
    trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                            QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

TEST_F(TrayMenuTest, AnIdentityThatWentMissingIsReplacedOnlyWhenTheUserSaysSo) {
    if (!trayIs("xembed")) GTEST_SKIP() << "the XEmbed tray only";
    twn::test::TempFolder root;
    const ui::AppSetup setup = twn::test::appSetupIn(root.path());
    // Where the first start writes the identity and where a new one must later appear.
    const std::string keyFile = root / "data/identity.key";
    ui::CapturedLog log;
    ui::AppModel::Options options;
    options.log = &log;
    options.buildPlatform = shared::desktop::quietPlatform(std::make_shared<shared::desktop::QuietDnsSd>());
    // No service is reported missing, so only the identity decides the phase.
    options.checkServices = [] { return ui::MissingService::None; };
    // The newest log line, printed beside a failed wait; an empty log gives an empty string.
    const auto lastLog = [&log] { return log.lines().empty() ? std::string() : log.lines().back(); };
    TrayMenuNoEvents events;
    // True once shutdown has called back within the default 10 seconds.
    const auto shutDown = [](ui::AppModel& model) {
        bool closed = false;
        model.shutdown([&closed](shared::desktop::Outcome<void>) { closed = true; });
        return trayMenuSoon([&] { return closed; });
    };

    // A first start makes the identity; it then goes away (moved, or on a disk that is not mounted).
    std::optional<DeviceId> first;
    {
        ui::AppModel model(setup, &events, options);
        model.start();
        ASSERT_TRUE(trayMenuSoon([&] { return model.engine() != nullptr; }, 30'000)) << lastLog();
        // Kept to show later that confirming makes a different device.
        first = model.engine()->deviceId();
        ASSERT_TRUE(shutDown(model));
    }
    // Moves the key out of the data folder, so the next start finds its identity missing.
    std::filesystem::rename(keyFile, root / "identity.key.moved");

    ui::AppModel model(setup, &events, options);
    MenuBarController controller(model, {});
    model.start();
    // Only the NoIdentity phase with the Missing kind counts; other troubles do not.
    const auto missing = [&] {
        const auto* none = std::get_if<ui::phase::NoIdentity>(&model.phase());
        return none != nullptr && none->kind == shared::identity::SecretTrouble::Missing;
    };
    ASSERT_TRUE(trayMenuSoon(missing, 30'000)) << lastLog();
    ASSERT_TRUE(trayMenuSoon([&] { return controller.trayIcon() != nullptr; }));
    QSystemTrayIcon& icon = *controller.trayIcon();
    ASSERT_TRUE(trayMenuSoon([&] { return icon.geometry().isValid() && icon.geometry().width() > 0; }))
        << "the icon never docked";
    QTest::qWait(500);
    // The icon's centre is read anew on each opening; the wait after showing lets the menu settle
    // before use.
    const auto openMenu = [&] {
        const QPoint centre = icon.geometry().center();
        trayMenuRun(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("click"), QStringLiteral("3")});
        const bool shown = trayMenuSoon([&] { return controller.menu()->isVisible(); });
        QTest::qWait(300);
        return shown;
    };
    // The first top-level action whose text matches exactly; none when no action does.
    const auto entry = [&](std::string_view text) -> QAction* {
        for (QAction* action : controller.menu()->actions()) {
            if (action->text() == QString::fromUtf8(text.data(), qsizetype(text.size()))) return action;
        }
        return nullptr;
    };

    ASSERT_TRUE(openMenu()) << "no menu on a right click";
    trayMenuShot("tray-desktop-identity-missing");
    // The missing line names the key file's full path and ends with a full stop.
    const std::string missingLine = std::string(ui::NotReadyTexts::IDENTITY_MISSING) + keyFile + ".";
    EXPECT_NE(entry(missingLine), nullptr);
    EXPECT_NE(entry(std::string(ui::NotReadyTexts::MISSING_FROM_FILE) + std::string(ui::NotReadyTexts::THEN_TRY_AGAIN)),
              nullptr);
    // Sharing is not offered while there is no identity.
    EXPECT_EQ(entry(MenuModel::SHARE_FILES), nullptr);
    QAction* again = entry(MenuModel::TRY_START_AGAIN);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(entry(MenuModel::START_AS_NEW_DEVICE), nullptr);

    // Trying again finds it missing again, and makes nothing.
    trayMenuClick(*controller.menu(), controller.menu()->actionGeometry(again));
    ASSERT_TRUE(trayMenuSoon([&] { return !controller.menu()->isVisible(); }));
    QTest::qWait(500);
    ASSERT_TRUE(trayMenuSoon(missing));
    // Trying again must not make a new key file.
    EXPECT_FALSE(std::filesystem::exists(keyFile));

    // Escape answers the question "no".
    ASSERT_TRUE(openMenu());
    // Starting as a new device asks first; the question is the controller's message box.
    trayMenuClick(*controller.menu(), controller.menu()->actionGeometry(entry(MenuModel::START_AS_NEW_DEVICE)));
    ASSERT_TRUE(trayMenuSoon([&] { return controller.question() != nullptr && controller.question()->isVisible(); }));
    QTest::qWait(500);
    trayMenuShot("tray-desktop-identity-new-device-question");
    EXPECT_EQ(controller.question()->text(), QString::fromLatin1(MenuBarController::NEW_DEVICE_QUESTION));
    // Focused by a click on its text, as a user would before pressing a key.
    trayMenuClick(*controller.question(), QRect(12, 12, 1, 1));
    trayMenuRun(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    // The question may be gone or only hidden; both count as answered.
    ASSERT_TRUE(trayMenuSoon([&] { return controller.question() == nullptr || !controller.question()->isVisible(); }));
    QTest::qWait(300);
    // After "no" the identity is still missing and nothing was written.
    EXPECT_TRUE(missing());
    EXPECT_FALSE(std::filesystem::exists(keyFile));

    // Confirmed: a new identity, kept where the old one was.
    ASSERT_TRUE(openMenu());
    trayMenuClick(*controller.menu(), controller.menu()->actionGeometry(entry(MenuModel::START_AS_NEW_DEVICE)));
    ASSERT_TRUE(trayMenuSoon([&] { return controller.question() != nullptr && controller.question()->isVisible(); }));
    QTest::qWait(500);
    QAbstractButton* yes = nullptr;
    // Found by its text; when more than one button matched, the last would be taken.
    for (QAbstractButton* button : controller.question()->buttons()) {
        if (button->text() == QString::fromLatin1(MenuBarController::NEW_DEVICE_YES)) yes = button;
    }
    ASSERT_NE(yes, nullptr);
    trayMenuClick(*yes);
    // Confirming starts the engine, within 30 seconds.
    ASSERT_TRUE(trayMenuSoon([&] { return model.engine() != nullptr; }, 30'000)) << lastLog();
    EXPECT_NE(model.engine()->deviceId(), *first);
    // The new key is written at the old path.
    EXPECT_EQ(std::filesystem::file_size(keyFile), 32u);
    ASSERT_TRUE(openMenu());
    trayMenuShot("tray-desktop-identity-new-device-started");
    // With an identity again, sharing is offered once more.
    EXPECT_NE(entry(MenuModel::SHARE_FILES), nullptr);
    controller.menu()->hide();
    // The model is shut down before the test's locals go.
    ASSERT_TRUE(shutDown(model));
}

}  // namespace
}  // namespace twn::tray::test
