#include "ui/widgets/QuestionLayout.hpp"

#include "ui/look/Look.hpp"
#include "ui/look/PlainToolTip.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace twn::ui {
namespace {

/// How many leading code units of `text` fit in `width`, never cutting a character in two.
qsizetype questionFittingPrefix(const QString& text, const QFontMetrics& metrics, int width) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype fit = 0;
    for (qsizetype at = graphemes.toNextBoundary(); at != -1; at = graphemes.toNextBoundary()) {
        if (metrics.horizontalAdvance(text.left(at)) > width) break;
        fit = at;
    }
    return fit;
}

/// The last place in `text[0, fit)` after which a line reads well: a space (dropped at the break), or
/// the '_' and '-' that join the words of file names (kept at the end of the line); none: -1.
std::pair<qsizetype, qsizetype> questionBreakAt(const QString& text, qsizetype fit) {
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '), fit);
    qsizetype joiner = -1;
    for (const QLatin1Char mark : {QLatin1Char('_'), QLatin1Char('-')}) {
        joiner = std::max(joiner, text.lastIndexOf(mark, fit - 1));
    }
    if (space > 0 && space >= joiner) return {space, space + 1};
    if (joiner >= 0) return {joiner + 1, joiner + 1};
    return {-1, -1};
}

/// `text` broken into lines of at most `width`, where a line reads well or else anywhere; none when
/// it needs more than `lines` lines.
std::optional<QString> questionBreak(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    QStringList broken;
    QString rest = text;
    while (!rest.isEmpty()) {
        if (broken.size() == lines) return std::nullopt;
        if (metrics.horizontalAdvance(rest) <= width) {
            broken << rest;
            break;
        }
        const qsizetype fit = questionFittingPrefix(rest, metrics, width);
        if (fit == 0) return std::nullopt;
        auto [end, next] = questionBreakAt(rest, fit);
        if (end <= 0) end = next = fit;
        broken << rest.left(end);
        rest = rest.mid(next);
    }
    return broken.join(QLatin1Char('\n'));
}

QPushButton* questionButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(QString::fromLatin1(name));
    // Outside a dialog Return must not click whichever button has the focus: it is always the yes.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

QuestionLayout::QuestionLayout(Content content, Answer onAnswer, QWidget* parent)
    : QWidget(parent),
      content_(std::move(content)),
      onAnswer_(std::move(onAnswer)),
      title_(new QLabel(this)),
      device_(new DeviceLabel(content_.device, this)),
      detail_(new QLabel(this)),
      caution_(new QLabel(this)),
      no_(questionButton(content_.no, NO_BUTTON, this)),
      yes_(questionButton(content_.yes, YES_BUTTON, this)) {
    setFixedWidth(WIDTH);
    title_->setObjectName(QString::fromLatin1(TITLE_PART));
    detail_->setObjectName(QString::fromLatin1(DETAIL_PART));
    caution_->setObjectName(QString::fromLatin1(CAUTION_PART));
    for (QLabel* label : {title_, detail_, caution_}) label->setTextFormat(Qt::PlainText);
    title_->setText(content_.title);
    detail_->setVisible(content_.detail.has_value());
    caution_->setVisible(content_.caution.has_value());
    // A caution is read whole or not at all: it wraps and is never cut.
    caution_->setWordWrap(true);
    caution_->setText(content_.caution.value_or(QString()));
    yes_->setDefault(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    column->setSpacing(SPACING);
    column->addWidget(title_);
    column->addWidget(device_);
    column->addWidget(detail_);
    column->addWidget(caution_);
    auto* answers = new QHBoxLayout;
    answers->addStretch(1);
    answers->addWidget(no_);
    answers->addWidget(yes_);
    column->addLayout(answers);

    connect(no_, &QPushButton::clicked, this, [this] { answer(false); });
    connect(yes_, &QPushButton::clicked, this, [this] { answer(true); });
    setFocusProxy(yes_);
    restyle();
}

QSize QuestionLayout::sizeHint() const {
    // A layout's own hint guesses a wrapped label's width and may leave the caution a line short.
    return {WIDTH, std::max(QWidget::sizeHint().height(), heightForWidth(WIDTH))};
}

QString QuestionLayout::fitInLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    if (auto whole = questionBreak(text, metrics, width, lines)) return *whole;
    const int step = std::max(1, metrics.averageCharWidth());
    for (int budget = width * lines; budget > 0; budget -= step) {
        if (auto cut = questionBreak(metrics.elidedText(text, Qt::ElideMiddle, budget), metrics, width, lines)) {
            return *cut;
        }
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

void QuestionLayout::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            answer(true);
            event->accept();
            return;
        case Qt::Key_Escape:
            answer(false);
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void QuestionLayout::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (Look::isRestyle(event)) restyle();
}

void QuestionLayout::answer(bool yes) {
    // A second key press before the panel closes would answer a question already answered.
    if (answered_) return;
    answered_ = true;
    no_->setEnabled(false);
    yes_->setEnabled(false);
    if (onAnswer_) onAnswer_(yes);
}

void QuestionLayout::restyle() {
    const QFont caption = Look::scaled(font(), DeviceLabel::CAPTION_SCALE);
    title_->setFont(caption);
    caution_->setFont(caption);
    const QColor secondary = Look::secondary(palette());
    Look::setTextColour(title_, secondary);
    Look::setTextColour(caution_, secondary);

    const QString detail = content_.detail.value_or(QString());
    const QFontMetrics metrics = detail_->fontMetrics();
    const int width = WIDTH - 2 * PADDING;
    detail_->setText(fitInLines(detail, metrics, width, DETAIL_LINES));
    // A screen reader and the tooltip give the whole text; only the drawing is cut.
    detail_->setAccessibleName(detail);
    const bool whole = questionBreak(detail, metrics, width, DETAIL_LINES).has_value();
    detail_->setToolTip(whole ? QString() : plainToolTip(detail));
}

}  // namespace twn::ui
