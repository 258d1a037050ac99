#include "ui/look/ElidedName.hpp"

#include "ui/look/Look.hpp"
#include "ui/look/PlainToolTip.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMargins>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace twn::ui {

namespace {

/// How many leading code units of `text` fit in `width`, never cutting a character in two.
qsizetype elidedFittingPrefix(const QString& text, const QFontMetrics& metrics, int width) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype fit = 0;
    for (qsizetype at = graphemes.toNextBoundary(); at != -1; at = graphemes.toNextBoundary()) {
        if (metrics.horizontalAdvance(text.left(at)) > width) break;
        fit = at;
    }
    return fit;
}

/// The last place in `text[0, fit)` after which a line reads well: a space (dropped at the break), or
/// the '_' and '-' that join the words of file names and the '/' between the folders of a path (kept
/// at the end of the line); none: -1. A path's leading '/' is no place: a line would end in it alone.
std::pair<qsizetype, qsizetype> elidedBreakAt(const QString& text, qsizetype fit) {
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '), fit);
    qsizetype joiner = -1;
    for (const QLatin1Char mark : {QLatin1Char('_'), QLatin1Char('-')}) {
        joiner = std::max(joiner, text.lastIndexOf(mark, fit - 1));
    }
    for (qsizetype slash = text.lastIndexOf(QLatin1Char('/'), fit - 1); slash > joiner;
         slash = slash > 0 ? text.lastIndexOf(QLatin1Char('/'), slash - 1) : -1) {
        if (slash > 0 && text.at(slash - 1) != QLatin1Char(' ')) {
            joiner = slash;
            break;
        }
    }
    if (space > 0 && space >= joiner) return {space, space + 1};
    if (joiner >= 0) return {joiner + 1, joiner + 1};
    return {-1, -1};
}

/// `text` broken into lines of at most `width`, where a line reads well or else anywhere; none when
/// it needs more than `lines` lines.
std::optional<QString> elidedBreak(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    QStringList broken;
    QString rest = text;
    while (!rest.isEmpty()) {
        if (broken.size() == lines) return std::nullopt;
        if (metrics.horizontalAdvance(rest) <= width) {
            broken << rest;
            break;
        }
        const qsizetype fit = elidedFittingPrefix(rest, metrics, width);
        if (fit == 0) return std::nullopt;
        auto [end, next] = elidedBreakAt(rest, fit);
        if (end <= 0) end = next = fit;
        broken << rest.left(end);
        rest = rest.mid(next);
    }
    return broken.join(QLatin1Char('\n'));
}

}  // namespace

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

QString ElidedName::fitInLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    if (auto whole = elidedBreak(text, metrics, width, lines)) return *whole;
    const int step = std::max(1, metrics.averageCharWidth());
    for (int budget = width * lines; budget > 0; budget -= step) {
        if (auto cut = elidedBreak(metrics.elidedText(text, Qt::ElideMiddle, budget), metrics, width, lines)) {
            return *cut;
        }
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

QString ElidedName::wrapInLines(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        // Narrower than one character: nothing reads well, and the paragraph is left as it is.
        lines << elidedBreak(paragraph, metrics, width, std::numeric_limits<int>::max()).value_or(paragraph);
    }
    return lines.join(QLatin1Char('\n'));
}

bool ElidedName::fitsInLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    return elidedBreak(text, metrics, width, lines).has_value();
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
