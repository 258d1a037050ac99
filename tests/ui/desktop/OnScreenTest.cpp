// What the user would see: our drawing on a real X screen, our icon in a real tray host, a notice drawn
// by a real notification server, all on the private desktop of tools/with-desktop.sh.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <optional>

#include "Screenshots.hpp"
#include "ui/texts/Icons.hpp"

namespace twn::ui::test {
namespace {

// The icon is drawn 256 px square inside a 32 px margin, so the window is fixed at 320 by 320.
constexpr int kIconSide = 256;
constexpr int kMargin = 32;
// Far from any colour of the icon, so every pixel of the icon's own shows against it.
const QColor kBackground(QStringLiteral("#f0e0c0"));
// The background of a normal notice in the dunst configuration of tools/with-desktop.sh.
constexpr QRgb kNoticeBackground = 0x285577;
// How long panelOf lets xdotool run before it gives up on the panel.
constexpr int kWaitMilliseconds = 20'000;

// A window that paints only the tray icon, large and on a flat colour, so a screenshot can be
// compared with the window's own grab.
class LargeIconWindow : public QWidget {
public:
    explicit LargeIconWindow(QIcon icon) : icon_(std::move(icon)) {
        setWindowTitle(QStringLiteral("Tarnwick tray icon, drawn large"));
        setFixedSize(kIconSide + 2 * kMargin, kIconSide + 2 * kMargin);
    }

protected:
    // The whole area is filled first so that every pixel outside the icon is the known background
    // colour.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kBackground);
        icon_.paint(&painter, QRect(kMargin, kMargin, kIconSide, kIconSide));
    }

private:
    QIcon icon_;
};

// Unset means dunst, the one server whose notice colour the notice test knows.
QString notifyServer() {
    const QString server = qEnvironmentVariable("TWN_NOTIFY");
    return server.isEmpty() ? QStringLiteral("dunst") : server;
}

// Empty when unset; "none" means the desktop runs no tray host, and any other value is looked up
// by name in kTrayHosts.
QString trayHost() {
    return qEnvironmentVariable("TWN_TRAY");
}

// A tray host of the desktop: the class name of its panel window, and whether Qt knows where in it
// our icon is (an XEmbed icon is a window of ours; a StatusNotifierItem is drawn by the host).
struct TrayHost {
    const char* name;
    const char* panelClassName;
    bool iconPlaceKnown;
};
// The class names are patterns for xdotool and are anchored, so a class that merely contains
// "panel" does not match.
constexpr TrayHost kTrayHosts[] = {{"xembed", "^panel$", true}, {"sni", "^xfce4-panel$", false}};

// Where the tray host's panel is on the screen, as xdotool finds it.
std::optional<QRect> panelOf(const TrayHost& host) {
    // The --shell flag makes xdotool print KEY=value lines. A timeout or a non-zero exit, for
    // example when no visible window matches, gives no panel.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--classname"), QString::fromLatin1(host.panelClassName),
                                              QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")});
    if (!xdotool.waitForFinished(kWaitMilliseconds) || xdotool.exitCode() != 0) return std::nullopt;
    QHash<QString, int> values;
    for (const QString& line : QString::fromLocal8Bit(xdotool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const auto equals = line.indexOf(QLatin1Char('='));
        // A position above 0 skips lines with no '=' or with '=' first; a value that is not an
        // integer becomes 0 through toInt.
        if (equals > 0) values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    // WIDTH is missing only when xdotool printed no geometry. If several windows match, insert
    // overwrites the earlier keys, so the last window's geometry wins.
    if (!values.contains(QStringLiteral("WIDTH"))) return std::nullopt;
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

class OnScreenTest : public ::testing::Test {
protected:
    const QIcon icon_ = Icons::tray();
    // Worked out from the icon at the size it is drawn, so the colour the tests look for on screen
    // is the one the icon really has.
    const QRgb iconColour_ = mainColour(icon_.pixmap(QSize(kIconSide, kIconSide)).toImage());
};

TEST_F(OnScreenTest, TheTrayIconHasAColourOfItsOwn) {
    ASSERT_FALSE(icon_.isNull());
    // Alpha is masked off on both sides, so the icon colour has to differ from the background in
    // RGB alone for it to be found on screen.
    EXPECT_NE(iconColour_ & 0xffffff, kBackground.rgb() & 0xffffff);
}

TEST_F(OnScreenTest, TheScreenShowsTheWindowAsQtDrewIt) {
    LargeIconWindow window(icon_);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The window's own grab, with the icon colour inside the icon's square, is the reference every
    // screenshot must equal.
    ASSERT_TRUE(containsColour(drawn, QRect(QPoint(kMargin, kMargin), QSize(kIconSide, kIconSide)), iconColour_));

    struct Case {
        const char* name;
        std::optional<QString> window;
    };
    const Case cases[] = {{"ui-desktop-large-icon", std::nullopt},
                          {"ui-desktop-large-icon-window", window.windowTitle()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP returns from the whole test, so the whole-screen case before it has already
        // been checked.
        if (c.window && qEnvironmentVariableIsEmpty("TWN_SCREENSHOT")) {
            GTEST_SKIP() << "a window by its title needs the screenshot program (TWN_SCREENSHOT)";
        }
        QString error;
        const auto shot = takeScreenshot(QString::fromLatin1(c.name), c.window, &error);
        ASSERT_TRUE(shot) << error.toStdString();
        // A whole-screen shot is cropped to the window's place on the screen; a shot taken of the
        // window by its title is used whole.
        const QRect area = c.window ? shot->rect() : QRect(window.mapToGlobal(QPoint(0, 0)), window.size());
        // The sizes must match before the pixel-for-pixel comparison, or the crop caught the wrong
        // area.
        ASSERT_EQ(area.size(), drawn.size());
        EXPECT_EQ(shot->copy(area), drawn);
    }
}

TEST_F(OnScreenTest, ATrayIconCanBeShownExactlyWhenATrayHostRuns) {
    // Availability must match TWN_TRAY exactly: an unset TWN_TRAY also expects a tray, and only
    // "none" expects none.
    EXPECT_EQ(QSystemTrayIcon::isSystemTrayAvailable(), trayHost() != QStringLiteral("none"));
}

TEST_F(OnScreenTest, TheTrayIconShowsInTheTrayHostsPanel) {
    const auto host = std::find_if(std::begin(kTrayHosts), std::end(kTrayHosts),
                                   [](const TrayHost& h) { return trayHost() == QLatin1String(h.name); });
    if (host == std::end(kTrayHosts)) GTEST_SKIP() << "the desktop has no tray host";
    QSystemTrayIcon tray(icon_);
    tray.setToolTip(QStringLiteral("Tarnwick"));
    tray.show();
    std::optional<QRect> panel;
    QString error;
    // The check runs again on each screen image and looks the panel up each time, because the
    // panel can appear after the icon is shown. For XEmbed, Qt's geometry of the icon has to lie
    // inside the panel and show the icon colour; for a StatusNotifierItem, the colour has to
    // appear anywhere in the panel.
    const bool shown = screenShowsSoon(
        QStringLiteral("ui-desktop-tray-") + QLatin1String(host->name),
        [&](const QImage& screen) {
            panel = panelOf(*host);
            if (!panel) return false;
            if (!host->iconPlaceKnown) return containsColour(screen, *panel, iconColour_);
            const QRect where = tray.geometry();
            return !where.isEmpty() && panel->contains(where) && containsColour(screen, where, iconColour_);
        },
        &error);
    EXPECT_TRUE(shown) << error.toStdString() << (panel ? "" : "; no panel of the tray host");
}

TEST_F(OnScreenTest, ANoticeIsDrawnOnTheScreenUntilItIsClosed) {
    if (notifyServer() != QStringLiteral("dunst")) GTEST_SKIP() << "the desktop's notification server is not ours";
    const auto callNotifications = [](const QString& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("/org/freedesktop/Notifications"),
                                                           QStringLiteral("org.freedesktop.Notifications"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    };
    // The arguments follow the freedesktop Notify call: application name, 0 so that a new notice
    // is made rather than one replaced, no icon, summary, body, actions given as id and label
    // pairs, no hints, and -1 for the server's own timeout. The reply is the id that closes the
    // notice later.
    const QDBusReply<uint> id = callNotifications(
        QStringLiteral("Notify"), {QStringLiteral("Tarnwick"), 0u, QString(), QStringLiteral("Received from Laptop"),
                                   QStringLiteral("holiday.jpg (2.1 MB) is in Downloads"),
                                   QStringList{QStringLiteral("default"), QStringLiteral("Open")}, QVariantMap(), -1});
    ASSERT_TRUE(id.isValid()) << id.error().message().toStdString();

    QString error;
    const auto showsNotice = [](const QImage& screen) {
        return containsColour(screen, screen.rect(), kNoticeBackground);
    };
    EXPECT_TRUE(screenShowsSoon(QStringLiteral("ui-desktop-notice"), showsNotice, &error)) << error.toStdString();

    const QDBusReply<void> closed = callNotifications(QStringLiteral("CloseNotification"), {id.value()});
    ASSERT_TRUE(closed.isValid()) << closed.error().message().toStdString();
    // The notice must first be seen and then gone after CloseNotification; the colour vanishing
    // shows the close reached the server.
    EXPECT_TRUE(screenShowsSoon(
        QStringLiteral("ui-desktop-notice-closed"), [&](const QImage& screen) { return !showsNotice(screen); }, &error))
        << error.toStdString();
}

}  // namespace
}  // namespace twn::ui::test
