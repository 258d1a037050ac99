#include "ui/look/ElidedName.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMargins>
#include <QResizeEvent>
#include <QSizePolicy>

#include <cmath>

namespace twn::ui {

ElidedName::ElidedName(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedName::setFullText(const QString& text) {
    if (text == full_ && !this->text().isEmpty()) return;
    full_ = text;
    updateGeometry();
    elide();
}

QSize ElidedName::sizeHint() const {
    // Rounded up: a width rounded down would cut the last letter of a name that fits.
    const auto advance = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_)));
    return {advance + horizontalMargins(), lineHeight()};
}

QSize ElidedName::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QChar(0x2026)) + horizontalMargins(), lineHeight()};
}

void ElidedName::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedName::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

int ElidedName::horizontalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin();
}

int ElidedName::lineHeight() const {
    const QMargins margins = contentsMargins();
    return fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin();
}

void ElidedName::elide() {
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width() - 2 * margin()));
}

}  // namespace twn::ui
