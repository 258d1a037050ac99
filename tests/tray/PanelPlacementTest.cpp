/*
 * Checks where tray panels open and how the panel window behaves. PanelPlacement::anchor turns the
 * tray icon's geometry, or the cursor when that geometry is empty, into an anchor rectangle.
 * PanelPlacement::topLeft then places a panel of a given size beside the anchor, inside the
 * screen's available area. The MenuBarPanel tests build a real widget around fixed-size content
 * and check its window type, rounded mask, Escape handling and the closed signal. They also check
 * that a panel opened near an icon is placed again by topLeft whenever its content is resized.
 */
#include "tray/MenuBarPanel.hpp"
#include "tray/PanelPlacement.hpp"

#include "ui/QtTestApplication.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

// The comma expression makes sure the Qt application exists during static initialisation, before
// any test builds a widget.
[[maybe_unused]] const bool panelPlacementTestApplication = (test::QtTestApplication::ensure(), true);

const QRect FULL_HD(0, 0, 1920, 1080);
const QSize PICKER(320, 240);

// One table row: the anchor, the screen's full and available geometry, the panel size, and the
// top-left corner topLeft must return.
struct PlacementCase {
    std::string what;
    QRect anchor;
    QRect full;
    QRect available;
    QSize panel;
    QPoint expected;
};

TEST(PanelPlacementTest, OpensAgainstTheNearestReservedStripCentredAndInside) {
    // Worked numbers: the first row centres at 1000 + 24/2 - 320/2 = 852 and sits 6 below the
    // available top, 28 + 6 = 34. The right end is clamped to 1920 - 8 - 320 = 1592. A bottom
    // strip gives 1040 - 6 - 240 = 794. A left strip gives 48 + 6 = 54 across and 500 + 12 - 120 =
    // 392 down. With no strip, the 1x1 cursor anchor at y 300 gives 301 + 6 = 307, or 1000 - 6 -
    // 240 = 754 when the panel would not fit below.
    const std::vector<PlacementCase> cases{
        {"top panel: centred under the icon, 6 below the strip",
         {1000, 2, 24, 24},
         FULL_HD,
         {0, 28, 1920, 1052},
         PICKER,
         {852, 34}},
        {"top panel, icon at the right end: 8 inside the right side",
         {1900, 2, 20, 24},
         FULL_HD,
         {0, 28, 1920, 1052},
         PICKER,
         {1592, 34}},
        {"top panel, icon at the left end: 8 inside the left side",
         {0, 2, 24, 24},
         FULL_HD,
         {0, 28, 1920, 1052},
         PICKER,
         {8, 34}},
        {"bottom panel: centred over the icon, 6 above the strip",
         {1000, 1050, 24, 24},
         FULL_HD,
         {0, 0, 1920, 1040},
         PICKER,
         {852, 794}},
        {"bottom panel, icon at the right end", {1896, 1050, 24, 24}, FULL_HD, {0, 0, 1920, 1040}, PICKER, {1592, 794}},
        {"left panel: beside the icon, centred on it",
         {10, 500, 24, 24},
         FULL_HD,
         {48, 0, 1872, 1080},
         PICKER,
         {54, 392}},
        {"left panel, icon at the bottom: 8 above the bottom",
         {10, 1040, 24, 24},
         FULL_HD,
         {48, 0, 1872, 1080},
         PICKER,
         {54, 832}},
        {"left panel, icon at the top: 8 below the top",
         {10, 0, 24, 24},
         FULL_HD,
         {48, 0, 1872, 1080},
         PICKER,
         {54, 8}},
        {"right panel: beside the icon, centred on it",
         {1880, 500, 24, 24},
         FULL_HD,
         {0, 0, 1872, 1080},
         PICKER,
         {1546, 392}},
        {"unknown icon geometry: the cursor's pixel under a top panel",
         PanelPlacement::anchor(QRect(), QPoint(700, 10)),
         FULL_HD,
         {0, 28, 1920, 1052},
         PICKER,
         {540, 34}},
        {"panels at top and bottom: the one nearer the icon",
         {600, 1050, 24, 24},
         FULL_HD,
         {0, 28, 1920, 1012},
         PICKER,
         {452, 794}},
        {"only a bottom panel: the cursor at the top still opens from it",
         PanelPlacement::anchor(QRect(), QPoint(700, 5)),
         FULL_HD,
         {0, 0, 1920, 1040},
         PICKER,
         {540, 794}},
        {"second screen right of the first, top panel, icon at its right end",
         {3190, 4, 20, 20},
         {1920, 0, 1280, 1024},
         {1920, 30, 1280, 994},
         PICKER,
         {2872, 36}},
        {"no reserved strip: 6 below the anchor",
         PanelPlacement::anchor(QRect(), QPoint(700, 300)),
         FULL_HD,
         FULL_HD,
         PICKER,
         {540, 307}},
        {"no reserved strip, no room below: 6 above the anchor",
         PanelPlacement::anchor(QRect(), QPoint(700, 1000)),
         FULL_HD,
         FULL_HD,
         PICKER,
         {540, 754}},
        {"no reserved strip, in a corner: 8 inside both sides",
         PanelPlacement::anchor(QRect(), QPoint(1919, 2)),
         FULL_HD,
         FULL_HD,
         PICKER,
         {1592, 9}},
        {"wider than the screen: the left side wins, so the start stays visible",
         {1000, 2, 24, 24},
         {0, 0, 800, 600},
         {0, 28, 800, 572},
         {1000, 240},
         {8, 34}},
        {"taller than the space under the strip: the top wins",
         {400, 2, 24, 24},
         {0, 0, 800, 600},
         {0, 28, 800, 572},
         {320, 900},
         {252, 28}},
    };
    for (const PlacementCase& c : cases) {
        // Streaming the case description into the failure message tells a failing row apart,
        // because all rows share one test.
        EXPECT_EQ(PanelPlacement::topLeft(c.anchor, c.full, c.available, c.panel), c.expected) << c.what;
    }
}

// Without usable icon geometry the anchor must be a 1x1 rectangle at the cursor, so the placement
// rules treat it like a tiny icon.
TEST(PanelPlacementTest, TheIconGeometryIsTheAnchorOnlyWhenQtKnowsIt) {
    struct AnchorCase {
        std::string what;
        QRect icon;
        QPoint cursor;
        QRect expected;
    };
    // Both a null rectangle and an origin-based 0x0 one, and also a zero-width one, must fall back
    // to the cursor. A known icon rectangle passes through unchanged even when the cursor is far
    // away.
    const std::vector<AnchorCase> cases{
        {"known icon", {1000, 2, 24, 24}, {5, 5}, {1000, 2, 24, 24}},
        {"StatusNotifierItem's 0×0 at the origin", {0, 0, 0, 0}, {640, 12}, {640, 12, 1, 1}},
        {"no geometry at all", QRect(), {640, 12}, {640, 12, 1, 1}},
        {"a zero-width line", {1000, 2, 0, 24}, {640, 12}, {640, 12, 1, 1}},
    };
    for (const AnchorCase& c : cases) EXPECT_EQ(PanelPlacement::anchor(c.icon, c.cursor), c.expected) << c.what;
}

// lookFor picks the panel look from the platform name alone. Names beginning with wayland expect
// Translucent, while xcb, offscreen and an empty name expect Masked.
TEST(MenuBarPanelTest, OnlyWaylandPromisesTheCompositorThatTranslucencyNeeds) {
    struct LookCase {
        QString platform;
        MenuBarPanel::Look expected;
    };
    const std::vector<LookCase> cases{
        {QStringLiteral("wayland"), MenuBarPanel::Look::Translucent},
        {QStringLiteral("wayland-egl"), MenuBarPanel::Look::Translucent},
        {QStringLiteral("xcb"), MenuBarPanel::Look::Masked},
        {QStringLiteral("offscreen"), MenuBarPanel::Look::Masked},
        {QString(), MenuBarPanel::Look::Masked},
    };
    for (const LookCase& c : cases)
        EXPECT_EQ(MenuBarPanel::lookFor(c.platform), c.expected) << c.platform.toStdString();
}

// Gives the panel content with a fixed size, because the panel takes its own size from its
// content.
QWidget* panelContent(QSize size) {
    auto* content = new QWidget;
    content->setFixedSize(size);
    return content;
}

TEST(MenuBarPanelTest, TakesItsContentsSizeAndCutsTheCornersRound) {
    MenuBarPanel panel(MenuBarPanel::Mode::Question, panelContent(PICKER));
    // The mask checks below only mean something for the Masked look, so the test stops here if
    // another look is chosen.
    ASSERT_EQ(panel.look(), MenuBarPanel::Look::Masked);
    EXPECT_EQ(panel.panelSize(), PICKER);
    EXPECT_EQ(panel.size(), PICKER);
    const QRegion mask = panel.mask();
    // The centre and points one pixel inside the top and left edges must stay in the mask, while
    // the four corner pixels must be cut away by the rounding.
    EXPECT_TRUE(mask.contains(QPoint(160, 120)));
    EXPECT_TRUE(mask.contains(QPoint(160, 1)));
    EXPECT_TRUE(mask.contains(QPoint(1, 120)));
    for (const QPoint corner : {QPoint(0, 0), QPoint(319, 0), QPoint(0, 239), QPoint(319, 239)}) {
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    }
}

// A Picker expects Qt::Popup. A Question expects Qt::Tool with stay-on-top. Both expect a
// frameless top-level window.
TEST(MenuBarPanelTest, WindowKindFollowsTheMode) {
    MenuBarPanel picker(MenuBarPanel::Mode::Picker, panelContent(PICKER));
    MenuBarPanel question(MenuBarPanel::Mode::Question, panelContent(PICKER));
    EXPECT_EQ(picker.windowType(), Qt::Popup);
    EXPECT_EQ(question.windowType(), Qt::Tool);
    EXPECT_TRUE(question.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    for (const MenuBarPanel* panel : {&picker, &question}) {
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(panel->isWindow());
    }
}

TEST(MenuBarPanelTest, EscapeClosesAPickerOnceAndLeavesAQuestionOpen) {
    struct EscapeCase {
        MenuBarPanel::Mode mode;
        bool closes;
    };
    for (const EscapeCase c :
         {EscapeCase{MenuBarPanel::Mode::Picker, true}, EscapeCase{MenuBarPanel::Mode::Question, false}}) {
        // A new panel for each mode, so that signal counts do not carry over from one case to the
        // next.
        MenuBarPanel panel(c.mode, panelContent(PICKER));
        QSignalSpy closed(&panel, &MenuBarPanel::closed);
        panel.showAt(QPoint(100, 40));
        ASSERT_TRUE(panel.isVisible());
        QTest::keyClick(&panel, Qt::Key_Escape);
        EXPECT_EQ(panel.isVisible(), !c.closes);
        EXPECT_EQ(closed.count(), c.closes ? 1 : 0);
        panel.close();
        EXPECT_FALSE(panel.isVisible());
        // By now each mode has emitted closed exactly once: a Picker on Escape, a Question on the
        // explicit close.
        EXPECT_EQ(closed.count(), 1);
        panel.close();
        EXPECT_EQ(closed.count(), 1) << "closing a closed panel tells nobody again";
    }
}

TEST(MenuBarPanelTest, CanBeShownAgainAndTellsEachClose) {
    MenuBarPanel panel(MenuBarPanel::Mode::Question, panelContent(PICKER));
    QSignalSpy closed(&panel, &MenuBarPanel::closed);
    // Two rounds of show and close check that the panel can be reopened, that showAt moves it to
    // exactly the given point, and that each close adds one signal.
    for (int showing = 1; showing <= 2; ++showing) {
        panel.showAt(QPoint(50 * showing, 40));
        EXPECT_EQ(panel.pos(), QPoint(50 * showing, 40));
        panel.close();
        EXPECT_EQ(closed.count(), showing);
    }
}

TEST(MenuBarPanelTest, FollowsItsContentsSizeWhileOpenAndStaysBesideItsAnchorOnTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // An icon at the bottom of the screen: the panel opens above it, so it has to grow upwards.
    const QRect icon(available.center().x(), available.y() + available.height() - 30, 24, 24);
    QWidget* content = panelContent(PICKER);
    MenuBarPanel near(MenuBarPanel::Mode::Question, content);
    near.showNear(icon);
    QWidget* pinnedContent = panelContent(PICKER);
    MenuBarPanel pinned(MenuBarPanel::Mode::Question, pinnedContent);
    pinned.showAt(QPoint(40, 30));

    // The middle step is taller than the whole available area, so the panel cannot fit either
    // above or below the icon.
    const std::vector<std::pair<std::string, QSize>> steps{
        {"a row comes", {320, 300}},
        {"taller than the room above the icon", {320, available.height() + 50}},
        {"the rows go", {320, 100}},
    };
    for (const auto& [what, size] : steps) {
        SCOPED_TRACE(what);
        content->setFixedSize(size);
        pinnedContent->setFixedSize(size);
        // The resize is applied through Qt's event loop, so the test waits until both panels
        // report the new size. The size is captured by copy because a lambda cannot capture a
        // structured binding before C++20.
        test::runQtUntil([&, size = size] { return near.size() == size && pinned.size() == size; });
        EXPECT_EQ(near.pos(), PanelPlacement::topLeft(icon, screen->geometry(), available, size));
        // The top-left corner must stay inside the available area even for the oversized step,
        // because the top edge wins when the panel does not fit.
        EXPECT_TRUE(available.contains(near.geometry().topLeft()));
        // The whole panel can only lie inside the area, and above the icon, when it is no taller
        // than that area.
        if (size.height() <= available.height()) {
            EXPECT_TRUE(available.contains(near.geometry())) << "kept on the screen";
            EXPECT_LE(near.geometry().bottom(), icon.top()) << "kept beside the icon";
        }
        // The mask must be rebuilt at each new size, or the corners would be rounded at the old
        // size.
        EXPECT_EQ(near.mask().boundingRect(), near.rect()) << "the rounded corners follow";
        EXPECT_EQ(pinned.pos(), QPoint(40, 30)) << "a panel placed at a point stays there";
    }
    near.close();
    pinned.close();
}

TEST(MenuBarPanelTest, ShowsNearTheAnchorOnItsScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    MenuBarPanel panel(MenuBarPanel::Mode::Question, panelContent(PICKER));
    // An icon at the screen centre leaves room on every side, so the expected position comes
    // straight from topLeft with the panel's own size.
    const QRect icon(screen->geometry().center(), QSize(24, 24));
    panel.showNear(icon);
    EXPECT_EQ(panel.pos(),
              PanelPlacement::topLeft(icon, screen->geometry(), screen->availableGeometry(), panel.panelSize()));
    panel.close();
}

}  // namespace
}  // namespace twn::tray
