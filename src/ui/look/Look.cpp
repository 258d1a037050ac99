/*
 * Static helpers for fonts and colours shared by the desktop windows. They scale a font, blend
 * colours, derive a secondary text colour from a palette's text and window colours, pick state
 * colours by whether the palette is dark, and tell restyle events apart. LookSecondaryKeeper
 * reapplies the secondary colour on each restyle of its widget. LookCard paints a rounded fill in
 * the window-text colour at low alpha. Spinner turns an arc on a timer that runs only while the
 * spinner is shown.
 */
#include "ui/look/Look.hpp"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace twn::ui {

namespace {

// Sets a widget's secondary colour again whenever its palette or style changes. The colour is kept in
// the placeholder role, which the widget is told to draw its text with: the text and window roles stay
// the palette's own, so the colour is blended from them each time and never from itself.
class LookSecondaryKeeper final : public QObject {
public:
    // Parented to the widget, so it lives and dies with it. apply() runs before the filter is
    // installed, so the colour is right before any restyle.
    explicit LookSecondaryKeeper(QWidget* widget) : QObject(widget), widget_(widget) {
        widget->setForegroundRole(QPalette::PlaceholderText);
        apply();
        widget->installEventFilter(this);
    }

    // Always returns false, so the event still reaches the widget itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && Look::isRestyle(event)) apply();
        return false;
    }

private:
    // Blended for each colour group of its own: a palette read as it stands gives the colours of the
    // widget's state now, and a note made while disabled would stay grey once enabled.
    void apply() {
        QPalette palette = widget_->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::PlaceholderText, Look::secondary(palette, group));
        }
        widget_->setPalette(palette);
    }

    QWidget* widget_;
};

}  // namespace

// pointSizeF() is -1 for a font set in pixels, which then scales its pixel size. For example 13 px
// × 0.8 = 10.4 becomes 10, and a result of 0 is raised to 1.
QFont Look::scaled(QFont font, qreal scale, bool bold) {
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    } else {
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    }
    // DemiBold, not Bold, is what "bold" means here.
    if (bold) font.setWeight(QFont::DemiBold);
    return font;
}

QColor Look::blend(const QColor& from, const QColor& to, qreal share) {
    // share 0 gives `from` and 1 gives `to`; from 0 to 255 at 0.4, a channel becomes lround(102) =
    // 102. Alpha is not blended: the result is opaque.
    const auto mix = [share](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

QColor Look::secondary(const QPalette& palette, QPalette::ColorGroup group) {
    return blend(palette.color(group, QPalette::WindowText), palette.color(group, QPalette::Window), SECONDARY_BLEND);
}

void Look::keepSecondary(QWidget* widget) {
    new LookSecondaryKeeper(widget);
}

bool Look::isDark(const QPalette& palette) {
    // "Dark" means the background is darker than its text, whatever the absolute values.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor Look::stateColour(State state, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (state) {
        case State::Done:
            return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x2e, 0x9e, 0x44);
        case State::Failed:
            return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x26, 0x1e);
        case State::Warning:
            return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xb8, 0x52, 0x00);
    }
    // Reached only for a value outside the enum.
    return palette.color(QPalette::WindowText);
}

void Look::style(QLabel* label, qreal scale, bool bold, const QColor& colour) {
    label->setFont(scaled(label->font(), scale, bold));
    // An invalid colour, the default, leaves the palette as it is.
    if (colour.isValid()) setTextColour(label, colour);
}

void Look::setTextColour(QWidget* widget, const QColor& colour, QPalette::ColorRole role) {
    QPalette palette = widget->palette();
    // Setting a role without a group sets it for every colour group.
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

bool Look::isRestyle(const QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
            return true;
        default:
            return false;
    }
}

QLabel* Look::plainLabel(QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

LookCard::LookCard(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(INSET, INSET, INSET, INSET);
}

void LookCard::fill(QPainter& painter, const QRectF& area, const QPalette& palette, qreal tint) {
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette.color(QPalette::WindowText);
    // The tint is the alpha of the text colour, so a card is a light shade over a dark window and
    // a dark one over a light window.
    colour.setAlphaF(static_cast<float>(tint));
    QPainterPath shape;
    shape.addRoundedRect(area, RADIUS, RADIUS);
    painter.fillPath(shape, colour);
}

void LookCard::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    fill(painter, QRectF(rect()), palette());
}

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), timer_(this) {
    setFixedSize(side, side);
    timer_.setInterval(STEP_MILLIS);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Steps around a full turn and wraps back through 0.
        angle_ = (angle_ + STEP_DEGREES) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer runs only while the spinner is shown, so a hidden spinner causes no repaints.
    timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void Spinner::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Look::secondary(palette()), 2, Qt::SolidLine, Qt::RoundCap));
    // QPainter's arc angles are in sixteenths of a degree. A negative start makes the arc turn
    // clockwise as angle_ grows, leaving a 90° gap. The 2-pixel inset keeps the 2-pixel stroke
    // inside the widget.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

}  // namespace twn::ui
