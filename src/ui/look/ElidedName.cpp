#include "ui/look/ElidedName.hpp"

#include "ui/look/Look.hpp"
#include "ui/look/PlainToolTip.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMargins>
#include <QResizeEvent>
#include <QSizePolicy>

#include <algorithm>
#include <cmath>

namespace twn::ui {

ElidedName::ElidedName(QWidget* parent, Qt::TextElideMode mode, Tip tip) : QLabel(parent), mode_(mode), tip_(tip) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedName::setFullText(const QString& text) {
    if (text == full_ && !this->text().isEmpty()) return;
    full_ = text;
    setAccessibleName(text);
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
    if (Look::isRestyle(event)) elide();
}

int ElidedName::horizontalMargins() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin();
}

int ElidedName::lineHeight() const {
    const QMargins margins = contentsMargins();
    // Rounded up, as a label sizes a line of text: rounded down, the lowest row of pixels (an
    // underscore) would be cut off in the sizes where the line's height is not whole.
    const auto line = static_cast<int>(std::ceil(QFontMetricsF(font()).height()));
    return line + margins.top() + margins.bottom() + 2 * margin();
}

void ElidedName::elide() {
    const QString shown = fontMetrics().elidedText(full_, mode_, std::max(contentsRect().width() - 2 * margin(), 0));
    setText(shown);
    if (tip_ != Tip::WhenCut) return;
    const QString tip = shown == full_ ? QString() : plainToolTip(full_);
    if (toolTip() != tip) setToolTip(tip);
}

}  // namespace twn::ui
