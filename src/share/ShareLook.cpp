/*
 * Implements the shared look of the share window: fonts scaled from a label's own, a secondary
 * colour mixed from the palette, a faintly tinted rounded card, and a spinner whose timer runs
 * only while it is shown.
 */
#include "share/ShareLook.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace twn::share {

QFont ShareLook::scaled(QFont font, qreal scale, bool bold) {
    // Fonts set in pixels report a point size of -1, so these are scaled by pixel size instead.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    } else {
        font.setPixelSize(static_cast<int>(font.pixelSize() * scale));
    }
    if (bold) font.setWeight(QFont::DemiBold);
    return font;
}

QColor ShareLook::secondary(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    // Moves two fifths of the way from text to window, with integer division: text 0 and window
    // 255 give 0 + 255*2/5 = 102.
    const auto mix = [](int a, int b) { return a + (b - a) * 2 / 5; };
    return {mix(text.red(), window.red()), mix(text.green(), window.green()), mix(text.blue(), window.blue())};
}

void ShareLook::style(QLabel* label, qreal scale, bool bold, const QColor& colour) {
    label->setFont(scaled(label->font(), scale, bold));
    // The default QColor is invalid, so leaving the colour out keeps the label's palette.
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
}

QLabel* ShareLook::plainLabel(QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

ShareCard::ShareCard(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(INSET, INSET, INSET, INSET);
}

void ShareCard::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = palette().color(QPalette::WindowText);
    // The card's background is the text colour at low alpha, so it stays faint on light and dark
    // palettes alike.
    tint.setAlphaF(static_cast<float>(TINT));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), RADIUS, RADIUS);
    painter.fillPath(shape, tint);
}

ShareSpinner::ShareSpinner(int side, QWidget* parent) : QWidget(parent), timer_(this) {
    setFixedSize(side, side);
    timer_.setInterval(STEP_MILLIS);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + STEP_DEGREES) % 360;
        update();
    });
}

void ShareSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void ShareSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void ShareSpinner::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ShareLook::secondary(palette()), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt takes arc angles in sixteenths of a degree, and a growing negative start turns the
    // 270-degree arc clockwise.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

}  // namespace twn::share
