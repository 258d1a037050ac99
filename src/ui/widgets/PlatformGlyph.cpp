/*
 * Draws the picture for a device's announced platform. glyphFor maps the word to one of three
 * glyphs, and setPlatform repaints only when that glyph changes. paintEvent strokes AndroidHead's
 * outline in the foreground colour inside a centred FRAME square, or paints the phone or computer
 * icon in the largest centred square. AndroidHead::path places its outline on a 24-unit grid that
 * GlyphUnits scales from the rect's top-left corner.
 */
#include "ui/widgets/PlatformGlyph.hpp"

#include "ui/texts/Icons.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace twn::ui {

namespace {

// Maps a point of the 24-unit grid to pixels: for a 22 by 22 rect at (0,0) the unit is 22/24, so
// (12,17) lands at (11, about 15.58).
struct GlyphUnits {
    QPointF origin;
    qreal unit;

    [[nodiscard]] QPointF at(qreal x, qreal y) const { return origin + QPointF(x * unit, y * unit); }
};

// Each segment opens a subpath of its own, so the antennas and eyes join neither the dome nor each
// other.
void glyphAddSegment(QPainterPath& path, const GlyphUnits& units, QPointF from, QPointF to) {
    path.moveTo(units.at(from.x(), from.y()));
    path.lineTo(units.at(to.x(), to.y()));
}

}  // namespace

QPainterPath AndroidHead::path(const QRectF& rect) {
    const GlyphUnits units{rect.topLeft(), std::min(rect.width(), rect.height()) / UNITS};
    QPainterPath path;
    // Qt's angles grow counter-clockwise on the screen: from the left end, a negative sweep passes
    // over the top of the circle rather than under it.
    constexpr qreal domeRadius = 8;
    const QPointF domeCentre(12, 17);
    path.moveTo(units.at(domeCentre.x() - domeRadius, domeCentre.y()));
    // The box is the dome's circle, (4,9) to (20,25) in units, so the half-sweep ends at (20,17).
    path.arcTo(QRectF(units.at(domeCentre.x() - domeRadius, domeCentre.y() - domeRadius),
                      QSizeF(2 * domeRadius * units.unit, 2 * domeRadius * units.unit)),
               180, -180);
    // Closing draws the flat base back to (4,17).
    path.closeSubpath();
    glyphAddSegment(path, units, {7.5, 10.5}, {5.5, 7});
    glyphAddSegment(path, units, {16.5, 10.5}, {18.5, 7});
    glyphAddSegment(path, units, {9, 14}, {9.01, 14});
    glyphAddSegment(path, units, {15, 14}, {15.01, 14});
    return path;
}

PlatformGlyph::PlatformGlyph(std::optional<std::string> platform, QWidget* parent)
    : QWidget(parent), glyph_(glyphFor(platform)) {}

PlatformGlyph::Glyph PlatformGlyph::glyphFor(const std::optional<std::string_view>& platform) {
    // An absent platform equals neither word, and the match is exact, so it and any other spelling
    // get the computer.
    if (platform == ANDROID) return Glyph::AndroidHead;
    if (platform == IOS) return Glyph::Phone;
    return Glyph::Computer;
}

void PlatformGlyph::setPlatform(const std::optional<std::string>& platform) {
    const Glyph glyph = glyphFor(platform);
    if (glyph == glyph_) return;
    glyph_ = glyph;
    update();
}

QSize PlatformGlyph::sizeHint() const {
    const int side = static_cast<int>(std::ceil(FRAME));
    return {side, side};
}

void PlatformGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (glyph_ == Glyph::AndroidHead) {
        QPen pen(palette().color(foregroundRole()), ANDROID_LINE_WIDTH, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(ANDROID_MITER_LIMIT);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QRectF frame(0, 0, FRAME, FRAME);
        frame.moveCenter(area.center());
        painter.drawPath(AndroidHead::path(frame));
        return;
    }
    // An icon is a picture, not a letter of the font: it fills the room it is given.
    const int side = std::min(width(), height());
    QRect square(0, 0, side, side);
    square.moveCenter(rect().center());
    const QIcon icon = Icons::icon(glyph_ == Glyph::Phone ? Icon::Phone : Icon::Computer);
    // A disabled widget draws its icon in the icon's disabled mode.
    icon.paint(&painter, square, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

}  // namespace twn::ui
