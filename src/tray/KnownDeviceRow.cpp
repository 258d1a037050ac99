/*
 * Shows one known device as a row: a platform glyph, then the name with its verified seal above a
 * short fingerprint, and a blocked label at the right. The constructor builds the widgets once,
 * and setDevice fills them in again whenever the device changes. restyle sets the fonts, the red
 * of the blocked label and the seal's image, and runs again on every restyle event.
 */
#include "tray/KnownDeviceRow.hpp"

#include "shared/desktop/UiSupport.hpp"
#include "ui/look/ElidedName.hpp"
#include "ui/look/Look.hpp"
#include "ui/look/PlainToolTip.hpp"
#include "ui/texts/Icons.hpp"
#include "ui/widgets/PlatformGlyph.hpp"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace twn::tray {

KnownDeviceRow::KnownDeviceRow(const shared::trust::TrustedDevice& device, QWidget* parent)
    : QWidget(parent),
      glyph_(new ui::PlatformGlyph(std::nullopt, this)),
      name_(new ui::ElidedName(this)),
      seal_(new QLabel(this)),
      fingerprint_(new QLabel(this)),
      blocked_(new QLabel(QString::fromLatin1(BLOCKED), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(SPACING);
    // A fixed width keeps the glyph column the same width on every row.
    glyph_->setFixedWidth(GLYPH_WIDTH);
    glyph_->setForegroundRole(QPalette::Highlight);
    row->addWidget(glyph_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(LINE_SPACING);
    column->addLayout(ui::DeviceLabel::nameLine(name_, seal_, NAME_SPACING));
    fingerprint_->setObjectName(QString::fromLatin1(FINGERPRINT_PART));
    fingerprint_->setTextFormat(Qt::PlainText);
    ui::Look::keepSecondary(fingerprint_);
    column->addWidget(fingerprint_);
    // Stretch 1 lets the column take the spare width, keeping the blocked label at the right edge.
    row->addLayout(column, 1);

    blocked_->setObjectName(QString::fromLatin1(BLOCKED_PART));
    blocked_->setTextFormat(Qt::PlainText);
    // The role its red is set in: on a list's background a label would draw in the Text role.
    blocked_->setForegroundRole(QPalette::WindowText);
    row->addWidget(blocked_, 0, Qt::AlignVCenter);

    restyle();
    setDevice(device);
}

void KnownDeviceRow::setDevice(const shared::trust::TrustedDevice& device) {
    glyph_->setPlatform(device.platform);
    const QString name = QString::fromStdString(device.displayName());
    // Only a changed name resets the full text and the tooltip; a refresh with the same name
    // leaves both as they are.
    if (name != name_->fullText()) {
        // Whole in its tooltip, however it is cut on the row.
        name_->setToolTip(ui::plainToolTip(name));
        name_->setFullText(name);
    }
    seal_->setVisible(device.verified);
    fingerprint_->setText(QString::fromStdString(shared::desktop::deviceShortFingerprint(device.id)));
    blocked_->setVisible(device.blocked);
}

void KnownDeviceRow::restyle() {
    const QFont caption = ui::Look::scaled(font(), ui::Look::CAPTION_SCALE);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Uses the caption's point size when it has one; a font sized in pixels reports -1, and the
    // fixed font then keeps its own size.
    mono.setPointSizeF(caption.pointSizeF() > 0 ? caption.pointSizeF() : mono.pointSizeF());
    fingerprint_->setFont(mono);
    blocked_->setFont(caption);
    ui::Look::setTextColour(blocked_, ui::Look::stateColour(ui::Look::State::Failed, palette()));
    // As tall as the name's line; always our own drawing, green, never a theme's shield.
    const int side = QFontMetrics(name_->font()).height();
    // Drawn at the device pixel ratio so the seal stays sharp on high-density screens.
    seal_->setPixmap(ui::Icons::bundled(ui::Icon::Verified).pixmap(QSize(side, side), devicePixelRatioF()));
}

void KnownDeviceRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Runs restyle again after a style or palette change that Look reports, so the fonts, the red
    // and the seal follow it.
    if (ui::Look::isRestyle(event)) restyle();
}

}  // namespace twn::tray
