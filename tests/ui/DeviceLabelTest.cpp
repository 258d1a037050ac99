/*
 * Tests the device label and platform glyph widgets by laying them out for real and painting them
 * into images. DeviceLabel shows a name, a status word, a seal and a warning row built from
 * Fields, and the tests reach each part through the object names it exports. PlatformGlyph picks a
 * picture from an exact platform word. AndroidHead builds the head's outline in 24 units, scaled
 * into the top-left square of a box. Layout helpers show the widget and run Qt events until its
 * size holds, so the geometry checks see settled layouts.
 */
#include "ui/widgets/DeviceLabel.hpp"

#include "ui/QtTestApplication.hpp"
#include "ui/widgets/PlatformGlyph.hpp"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QTextDocument>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

// Evaluated at static start-up, so the Qt application exists before any test builds a widget.
[[maybe_unused]] const bool deviceLabelTestApplication = (test::QtTestApplication::ensure(), true);

using LabelTestFields = DeviceLabel::Fields;
using GlyphTestKind = PlatformGlyph::Glyph;

// Parts are looked up by object name. A missing part fails the test here, but the function still
// returns null to its caller.
QLabel* labelTestPart(const DeviceLabel& label, const char* part) {
    auto* found = label.findChild<QLabel*>(QString::fromLatin1(part));
    EXPECT_NE(found, nullptr) << part;
    return found;
}

QWidget* labelTestWarningRow(const DeviceLabel& label) {
    auto* found = label.findChild<QWidget*>(QString::fromLatin1(DeviceLabel::WARNING_PART));
    EXPECT_NE(found, nullptr);
    return found;
}

/// Lays the label out at WIDTH as a window of its own would.
void labelTestLayOut(DeviceLabel& label, int width) {
    // heightForWidth returns -1 when the height does not depend on width, and the size hint's
    // height is used in that case.
    label.resize(width, label.heightForWidth(width) > 0 ? label.heightForWidth(width) : label.sizeHint().height());
    label.show();
    // Events are run until the label is shown at the asked width. A final processEvents lets
    // pending layout work settle.
    test::runQtUntil([&] { return label.isVisible() && label.width() == width; });
    QCoreApplication::processEvents();
}

/// What a tooltip shows of TIP: Qt's tooltip is a label that reads the text as rich text exactly when
/// Qt::mightBeRichText says so.
QString labelTestToolTipShows(const QString& tip) {
    QTextDocument document;
    // Mirrors the tooltip's own choice, so the test sees the text a user would read rather than
    // the markup.
    if (Qt::mightBeRichText(tip)) {
        document.setHtml(tip);
    } else {
        document.setPlainText(tip);
    }
    return document.toPlainText();
}

struct LabelTestStatusCase {
    const char* name;
    bool isKnown;
    bool isVerified;
    bool nameUsedByAnotherDevice;
    const char* status;
};
// Every status appears with and without the name-in-use flag. The flag never changes the status
// word, and verified wins even when the device is not known.
constexpr LabelTestStatusCase LABEL_TEST_STATUS_CASES[] = {
    {"new", false, false, false, DeviceLabel::NEW_DEVICE},
    {"new, its name in use", false, false, true, DeviceLabel::NEW_DEVICE},
    {"known", true, false, false, DeviceLabel::KNOWN_DEVICE},
    {"known, its name in use", true, false, true, DeviceLabel::KNOWN_DEVICE},
    {"verified and known", true, true, false, DeviceLabel::VERIFIED},
    {"verified and known, its name in use", true, true, true, DeviceLabel::VERIFIED},
    {"verified but not known", false, true, false, DeviceLabel::VERIFIED},
    {"verified but not known, its name in use", false, true, true, DeviceLabel::VERIFIED},
};

TEST(DeviceLabelTest, StatusIsVerifiedBeforeKnownBeforeNew) {
    EXPECT_STREQ(DeviceLabel::VERIFIED, "Verified");
    EXPECT_STREQ(DeviceLabel::KNOWN_DEVICE, "Known device");
    EXPECT_STREQ(DeviceLabel::NEW_DEVICE, "New device");
    for (const auto& c : LABEL_TEST_STATUS_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            DeviceLabel::statusText({QStringLiteral("Pixel"), c.isKnown, c.isVerified, c.nameUsedByAnotherDevice}),
            QString::fromLatin1(c.status));
    }
}

TEST(DeviceLabelTest, ShowsTheSealOnlyWhenVerifiedAndTheWarningOnlyWhenTheNameIsInUse) {
    for (const auto& c : LABEL_TEST_STATUS_CASES) {
        SCOPED_TRACE(c.name);
        DeviceLabel label({QStringLiteral("Pixel"), c.isKnown, c.isVerified, c.nameUsedByAnotherDevice});
        labelTestLayOut(label, 400);
        EXPECT_EQ(labelTestPart(label, DeviceLabel::STATUS_PART)->text(), QString::fromLatin1(c.status));
        QLabel* seal = labelTestPart(label, DeviceLabel::SEAL_PART);
        // isVisibleTo the label ignores whether the label's own window is mapped.
        EXPECT_EQ(seal->isVisibleTo(&label), c.isVerified);
        EXPECT_EQ(seal->toolTip(), QStringLiteral("Verified"));
        EXPECT_EQ(labelTestWarningRow(label)->isVisibleTo(&label), c.nameUsedByAnotherDevice);
    }
}

TEST(DeviceLabelTest, TheWarningRowIsAbsentNotEmptyWithoutTheFlag) {
    DeviceLabel label({QStringLiteral("Pixel"), true, false, false});
    labelTestLayOut(label, 400);
    // The height without the warning row, kept to compare after the row is shown and hidden again.
    const int without = label.sizeHint().height();
    const auto* text = label.findChild<QLabel*>(QString::fromLatin1(DeviceLabel::WARNING_TEXT_PART));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Another device you know uses this name"));

    label.setFields({QStringLiteral("Pixel"), true, false, true});
    QCoreApplication::processEvents();
    // The shown row adds at least the spacing plus one line of its text, which proves it was not
    // left in place while empty.
    EXPECT_GE(label.sizeHint().height(), without + DeviceLabel::ROW_SPACING + text->fontMetrics().height());

    label.setFields({QStringLiteral("Pixel"), true, false, false});
    QCoreApplication::processEvents();
    // Hiding the row gives back exactly the first height, so nothing of the row or its spacing
    // remains.
    EXPECT_EQ(label.sizeHint().height(), without);
}

TEST(DeviceLabelTest, TakesItsFieldsFromAPresentationOrAQuestion) {
    // The ë and the right single quote check that UTF-8 is decoded; <Pixel> checks that no markup
    // is read.
    const std::string name = "Zo\u00eb\u2019s <Pixel>";
    const LabelTestFields expected{QString::fromUtf8(name), true, false, true};

    // shortFingerprint and needsSendConfirmation are set but are not part of Fields, so they must
    // not change the result.
    shared::trust::DevicePresentation presentation;
    presentation.name = name;
    presentation.shortFingerprint = "abcd efgh ijkl";
    presentation.isKnown = true;
    presentation.isVerified = false;
    presentation.nameUsedByAnotherDevice = true;
    presentation.needsSendConfirmation = true;
    EXPECT_EQ(LabelTestFields::of(presentation), expected);

    const auto id = core::protocol::DeviceId::parse(std::string(32, 'a'));
    const auto transfer = core::protocol::message::TransferId::parse(std::string(32, 'b'));
    ASSERT_TRUE(id && transfer);
    // The request carries the same name and flags as the presentation, so both must give one and
    // the same Fields value.
    const core::admission::PromptRequest request{*id, name, true, false, true, {*transfer, {}}};
    EXPECT_EQ(LabelTestFields::of(request), expected);
}

TEST(DeviceLabelTest, APeersNameIsShownLiterallyInTheLabelAndItsTooltip) {
    // Markup, entities, a doubled space and a doctype: rich text would change each of these if it
    // read them as HTML.
    const QString names[] = {QStringLiteral("<b>x</b>"),    QStringLiteral("<img src=x>"),
                             QStringLiteral("Tom & Jerry"), QStringLiteral("&lt;b&gt; &amp;"),
                             QStringLiteral("two  spaces"), QStringLiteral("<!DOCTYPE html><p>hi")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        DeviceLabel label({name, true, true, true});
        labelTestLayOut(label, 600);
        QLabel* shown = labelTestPart(label, DeviceLabel::NAME_PART);
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
        EXPECT_EQ(shown->text(), name);
        EXPECT_EQ(labelTestToolTipShows(shown->toolTip()), name);
        // plainToolTip must get past the tooltip's rich-text check for any name. For an empty name
        // it gives an empty tip.
        EXPECT_EQ(labelTestToolTipShows(plainToolTip(name)), name);
    }
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

TEST(DeviceLabelTest, ALongNameIsCutOnOneLineAndShownWholeWhenThereIsRoom) {
    const QString longName = QStringLiteral("The shared family tablet in the kitchen next to the window");
    DeviceLabel shortLabel({QStringLiteral("Pixel"), true, true, false});
    labelTestLayOut(shortLabel, 400);
    // A short name's height is the one-line height that every width must keep.
    const int oneLineHeight = shortLabel.height();

    DeviceLabel label({longName, true, true, false});
    QLabel* name = labelTestPart(label, DeviceLabel::NAME_PART);
    QLabel* seal = labelTestPart(label, DeviceLabel::SEAL_PART);
    struct WidthCase {
        int width;
        bool cut;
    };
    // Narrow, then wide enough, then narrow again: the cut follows every resize.
    for (const WidthCase c : {WidthCase{180, true}, WidthCase{1200, false}, WidthCase{140, true}}) {
        SCOPED_TRACE(c.width);
        labelTestLayOut(label, c.width);
        // Whatever the width, the label stays one line high and the seal stays inside the label,
        // to the right of the name.
        EXPECT_EQ(label.height(), oneLineHeight);
        EXPECT_FALSE(name->wordWrap());
        EXPECT_EQ(name->height(), labelTestPart(shortLabel, DeviceLabel::NAME_PART)->height());
        EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().width());
        EXPECT_LE(seal->geometry().right(), label.width());
        EXPECT_GE(seal->geometry().left(), name->geometry().right());
        if (c.cut) {
            // U+2026 is the ellipsis, and the text before it must be a prefix of the full name.
            EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
            EXPECT_TRUE(longName.startsWith(name->text().chopped(1)));
        } else {
            EXPECT_EQ(name->text(), longName);
        }
        // The tooltip keeps the whole name even while the shown text is cut.
        EXPECT_EQ(labelTestToolTipShows(name->toolTip()), longName);
    }
}

TEST(DeviceLabelTest, ANameWithALineBreakStaysOnOneLine) {
    DeviceLabel label({QStringLiteral("first\nsecond\u2028third"), false, false, false});
    labelTestLayOut(label, 600);
    // A newline and U+2028 each become a single space.
    EXPECT_EQ(labelTestPart(label, DeviceLabel::NAME_PART)->text(), QStringLiteral("first second third"));
}

struct GlyphTestCase {
    std::optional<std::string_view> platform;
    GlyphTestKind glyph;
};

TEST(PlatformGlyphTest, ThePictureFollowsTheExactPlatformWord) {
    // Only the exact lowercase words "android" and "ios" choose their own pictures. Any other
    // case, a leading blank, an empty word or no platform at all gives the computer.
    const GlyphTestCase cases[] = {
        {"android", GlyphTestKind::AndroidHead}, {"ios", GlyphTestKind::Phone},
        {"Android", GlyphTestKind::Computer},    {"ANDROID", GlyphTestKind::Computer},
        {" android", GlyphTestKind::Computer},   {"iOS", GlyphTestKind::Computer},
        {"macos", GlyphTestKind::Computer},      {"windows", GlyphTestKind::Computer},
        {"linux", GlyphTestKind::Computer},      {"", GlyphTestKind::Computer},
        {"beos", GlyphTestKind::Computer},       {std::nullopt, GlyphTestKind::Computer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform ? std::string(*c.platform) : std::string("none"));
        EXPECT_EQ(PlatformGlyph::glyphFor(c.platform), c.glyph);
        const std::optional<std::string> owned = c.platform ? std::optional<std::string>(*c.platform) : std::nullopt;
        EXPECT_EQ(PlatformGlyph(owned).glyph(), c.glyph);
    }
}

/// The head's points in its own 24 units.
struct HeadTestPoints {
    // The antennas run from the dome outward and upward. Each eye is a segment a hundredth of a
    // unit long.
    static constexpr std::array<std::array<QPointF, 2>, 4> STROKES = {{
        {QPointF(7.5, 10.5), QPointF(5.5, 7)},
        {QPointF(16.5, 10.5), QPointF(18.5, 7)},
        {QPointF(9, 14), QPointF(9.01, 14)},
        {QPointF(15, 14), QPointF(15.01, 14)},
    }};
};

void headTestExpectNear(QPointF actual, QPointF expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6);
}

TEST(AndroidHeadTest, TheDomeAntennasAndEyesSitInTheTopLeftSquareOfTheBox) {
    struct Case {
        const char* name;
        QRectF box;
        QPointF origin;
        qreal unit;
    };
    // Worked: the unit is the box's shorter side divided by 24, placed at the box's top-left, so
    // 96 by 48 gives 2 and 22 by 22 gives 22/24. Any extra length on the longer side is left
    // unused.
    const Case cases[] = {
        {"24 by 24", QRectF(0, 0, 24, 24), QPointF(0, 0), 1},
        {"48 by 24", QRectF(0, 0, 48, 24), QPointF(0, 0), 1},
        {"24 by 48", QRectF(0, 0, 24, 48), QPointF(0, 0), 1},
        {"the glyph's frame", QRectF(3, 5, 22, 22), QPointF(3, 5), 22.0 / 24},
        {"96 by 48, moved", QRectF(-10, 20, 96, 48), QPointF(-10, 20), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = [&](QPointF p) { return c.origin + p * c.unit; };
        const QList<QPolygonF> parts = AndroidHead::path(c.box).toSubpathPolygons();
        // The path holds one closed dome followed by the four strokes, in that order.
        ASSERT_EQ(parts.size(), 5);

        const QPolygonF& dome = parts[0];
        ASSERT_GE(dome.size(), 3);
        headTestExpectNear(dome.first(), at({4, 17}));
        // The dome closes on its starting point.
        headTestExpectNear(dome.last(), dome.first());
        const QRectF domeBounds = dome.boundingRect();
        headTestExpectNear(domeBounds.topLeft(), at({4, 9}));
        headTestExpectNear(domeBounds.bottomRight(), at({20, 17}));
        const auto top =
            std::min_element(dome.cbegin(), dome.cend(), [](QPointF a, QPointF b) { return a.y() < b.y(); });
        headTestExpectNear(*top, at({12, 9}));

        for (std::size_t i = 0; i < HeadTestPoints::STROKES.size(); ++i) {
            SCOPED_TRACE(i);
            const QPolygonF& stroke = parts[static_cast<qsizetype>(i) + 1];
            ASSERT_EQ(stroke.size(), 2);
            headTestExpectNear(stroke[0], at(HeadTestPoints::STROKES[i][0]));
            headTestExpectNear(stroke[1], at(HeadTestPoints::STROKES[i][1]));
        }
    }
    // A box twice as wide gives the same path as its square, so the extra width is ignored.
    EXPECT_EQ(AndroidHead::path(QRectF(0, 0, 48, 24)), AndroidHead::path(QRectF(0, 0, 24, 24)));
}

/// The glyph drawn four times larger than its widget, on white, in the caller's colour, at its own
/// size or at SIZE.
QImage glyphTestRender(PlatformGlyph& glyph, const QColor& foreground, std::optional<QSize> size = std::nullopt) {
    // Rendering at four times the size gives each widget pixel 16 image pixels, so small parts
    // such as the eyes show up.
    constexpr int scale = 4;
    QPalette palette = glyph.palette();
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::Window, Qt::white);
    glyph.setPalette(palette);
    glyph.resize(size.value_or(glyph.sizeHint()));
    QImage image(glyph.size() * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(scale, scale);
    glyph.render(&painter);
    painter.end();
    return image;
}

TEST(PlatformGlyphTest, TheHeadIsStrokedInTheCallersColourWithRoundDotsForEyes) {
    PlatformGlyph glyph(std::string("android"));
    EXPECT_EQ(glyph.sizeHint(), QSize(22, 22));
    const QImage image = glyphTestRender(glyph, QColor(200, 0, 0));
    const qreal scale = image.width() / 22.0;
    const qreal unit = PlatformGlyph::FRAME / AndroidHead::UNITS;
    // Converts head units to image pixels: first into widget pixels by the frame's unit, then by
    // the render scale.
    const auto pixelAt = [&](qreal x, qreal y) {
        return image.pixelColor(static_cast<int>(x * unit * scale), static_cast<int>(y * unit * scale));
    };
    // Each eye is a segment of a hundredth of a unit: only a round cap makes it a visible dot.
    for (const QPointF eye : {QPointF(9, 14), QPointF(15, 14)}) {
        SCOPED_TRACE(eye.x());
        EXPECT_EQ(pixelAt(eye.x(), eye.y()), QColor(200, 0, 0));
    }
    EXPECT_EQ(pixelAt(12, 14), QColor(Qt::white)) << "the dome is stroked, not filled";
    EXPECT_EQ(pixelAt(12, 9), QColor(200, 0, 0));
    EXPECT_EQ(pixelAt(12, 5), QColor(Qt::white)) << "nothing above the dome between the antennas";

    // Only the caller's colour, blended into the white at the edges.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel == QColor(Qt::white)) continue;
            ++drawn;
            // Worked: blending 200,0,0 into white by a share t gives red 200+55t and green and
            // blue 255t each. So green always equals blue, and red never falls below green.
            ASSERT_EQ(pixel.green(), pixel.blue()) << x << "," << y;
            ASSERT_GE(pixel.red(), pixel.green()) << x << "," << y;
        }
    }
    EXPECT_GT(drawn, 0);
}

/// The smallest rectangle around what was drawn on the white.
QRect glyphTestDrawnArea(const QImage& image) {
    // A union of one-pixel rectangles, which stays empty when nothing was drawn.
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != QColor(Qt::white)) area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

TEST(PlatformGlyphTest, EveryGlyphAsksForTheSameSquareAndOnlyAnIconGrowsWithItsRoom) {
    for (const char* platform : {"ios", "linux", "android"}) {
        SCOPED_TRACE(platform);
        PlatformGlyph glyph{std::string(platform)};
        EXPECT_EQ(glyph.sizeHint(), QSize(22, 22));
        const QRect own = glyphTestDrawnArea(glyphTestRender(glyph, Qt::black));
        ASSERT_FALSE(own.isEmpty());
        const QRect doubled = glyphTestDrawnArea(glyphTestRender(glyph, Qt::black, QSize(44, 44)));
        // The head's drawn area stays the same size in a 44-pixel room. Every other glyph must
        // grow by more than one and a half times in both directions.
        if (glyph.glyph() == GlyphTestKind::AndroidHead) {
            EXPECT_EQ(doubled.size(), own.size());
        } else {
            EXPECT_GT(doubled.width(), own.width() * 3 / 2);
            EXPECT_GT(doubled.height(), own.height() * 3 / 2);
        }
    }
}

}  // namespace
}  // namespace twn::ui
