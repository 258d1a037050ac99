#include "ui/widgets/QuestionLayout.hpp"

#include "ui/look/ElidedName.hpp"
#include "ui/look/Look.hpp"
#include "ui/look/PlainToolTip.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace twn::ui {
namespace {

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
    const QFont caption = Look::scaled(font(), Look::CAPTION_SCALE);
    title_->setFont(caption);
    caution_->setFont(caption);
    const QColor secondary = Look::secondary(palette());
    Look::setTextColour(title_, secondary);
    Look::setTextColour(caution_, secondary);

    const QString detail = content_.detail.value_or(QString());
    const QFontMetrics metrics = detail_->fontMetrics();
    const int width = WIDTH - 2 * PADDING;
    detail_->setText(ElidedName::fitInLines(detail, metrics, width, DETAIL_LINES));
    // A screen reader and the tooltip give the whole text; only the drawing is cut.
    detail_->setAccessibleName(detail);
    const bool whole = ElidedName::fitsInLines(detail, metrics, width, DETAIL_LINES);
    detail_->setToolTip(whole ? QString() : plainToolTip(detail));
}

}  // namespace twn::ui
