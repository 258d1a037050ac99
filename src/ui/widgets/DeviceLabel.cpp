#include "ui/widgets/DeviceLabel.hpp"

#include "ui/look/ElidedName.hpp"
#include "ui/look/Look.hpp"
#include "ui/texts/Icons.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace twn::ui {

namespace {

// A name a line break would split: the label promises one line whatever text the peer sent.
QString labelOneLine(QString text) {
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    }
    return text;
}

QLabel* labelPlainText(QWidget* parent, const char* objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

DeviceLabel::Fields DeviceLabel::Fields::of(const shared::trust::DevicePresentation& presentation) {
    return {QString::fromStdString(presentation.name), presentation.isKnown, presentation.isVerified,
            presentation.nameUsedByAnotherDevice};
}

DeviceLabel::Fields DeviceLabel::Fields::of(const core::admission::PromptRequest& request) {
    return {QString::fromStdString(request.deviceName), request.isKnown, request.isVerified,
            request.nameUsedByAnotherDevice};
}

DeviceLabel::DeviceLabel(QWidget* parent) : DeviceLabel(Fields(), parent) {}

DeviceLabel::DeviceLabel(Fields fields, QWidget* parent) : QWidget(parent), fields_(std::move(fields)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ROW_SPACING);

    name_ = new ElidedName(this);
    seal_ = new QLabel(this);
    column->addLayout(nameLine(name_, seal_, PART_SPACING));

    status_ = labelPlainText(this, STATUS_PART);
    column->addWidget(status_);

    warning_ = new QWidget(this);
    warning_->setObjectName(QString::fromLatin1(WARNING_PART));
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(PART_SPACING);
    warningIcon_ = new QLabel(warning_);
    warningIcon_->setObjectName(QString::fromLatin1(WARNING_ICON_PART));
    warningText_ = labelPlainText(warning_, WARNING_TEXT_PART);
    // Our own sentence, but in a narrow panel it wraps rather than widening the panel.
    warningText_->setWordWrap(true);
    warningText_->setText(QString::fromLatin1(NAME_USED_BY_ANOTHER_DEVICE));
    warningRow->addWidget(warningIcon_, 0, Qt::AlignTop);
    warningRow->addWidget(warningText_, 1);
    column->addWidget(warning_);

    restyle();
    refill();
}

QString DeviceLabel::statusText(const Fields& fields) {
    if (fields.isVerified) return QString::fromLatin1(VERIFIED);
    if (fields.isKnown) return QString::fromLatin1(KNOWN_DEVICE);
    return QString::fromLatin1(NEW_DEVICE);
}

QHBoxLayout* DeviceLabel::nameLine(ElidedName* name, QLabel* seal, int spacing) {
    auto* line = new QHBoxLayout;
    line->setSpacing(spacing);
    name->setObjectName(QString::fromLatin1(NAME_PART));
    seal->setObjectName(QString::fromLatin1(SEAL_PART));
    seal->setToolTip(QString::fromLatin1(VERIFIED));
    line->addWidget(name, 0, Qt::AlignVCenter);
    line->addWidget(seal, 0, Qt::AlignVCenter);
    line->addStretch(1);
    return line;
}

void DeviceLabel::setFields(Fields fields) {
    if (fields == fields_) return;
    fields_ = std::move(fields);
    refill();
}

void DeviceLabel::refill() {
    name_->setFullText(labelOneLine(fields_.name));
    name_->setToolTip(plainToolTip(fields_.name));
    setAccessibleName(fields_.name);
    seal_->setVisible(fields_.isVerified);
    status_->setText(statusText(fields_));
    // Hidden rather than empty: a hidden row takes neither height nor the spacing before it.
    warning_->setVisible(fields_.nameUsedByAnotherDevice);
}

void DeviceLabel::restyle() {
    QFont nameFont = font();
    nameFont.setWeight(QFont::Medium);
    name_->setFont(nameFont);
    // The status and the warning are captions under the name.
    const QFont caption = Look::scaled(font(), Look::CAPTION_SCALE);
    status_->setFont(caption);
    warningText_->setFont(caption);

    Look::setTextColour(status_, Look::secondary(palette()));
    Look::setTextColour(warningText_, Look::stateColour(Look::State::Warning, palette()));

    // The symbols are as tall as the line they stand in. The seal is always our own drawing: a
    // theme's "security-high" may be a shield of any colour, which reads as anything but verified.
    const qreal ratio = devicePixelRatioF();
    const int sealSide = QFontMetrics(nameFont).height();
    seal_->setPixmap(Icons::bundled(Icon::Verified).pixmap(QSize(sealSide, sealSide), ratio));
    const int warningSide = QFontMetrics(caption).height();
    warningIcon_->setPixmap(Icons::icon(Icon::Warning).pixmap(QSize(warningSide, warningSide), ratio));
}

void DeviceLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (Look::isRestyle(event)) restyle();
}

}  // namespace twn::ui
