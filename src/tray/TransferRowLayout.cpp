/*
 * Builds one fixed-width row for a transfer: a direction arrow, the item's name, a progress bar, a
 * status caption, and hold and cancel buttons. `filling` places such a row inside an existing
 * widget. `showContent` and `setContent` then redraw it from a `Content` value. They also store
 * which hold control and whether cancel apply. The buttons' click handlers read that stored state
 * before emitting `holdPressed` or `cancelPressed`.
 */
#include "tray/TransferRowLayout.hpp"

#include "ui/look/ElidedName.hpp"
#include "ui/look/Look.hpp"
#include "ui/texts/Icons.hpp"

#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace twn::tray {

namespace {

// Shared setup for the hold and cancel buttons: flat until hovered, a fixed icon size and a
// pointing cursor.
QToolButton* transferRowButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(TransferRowLayout::BUTTON_ICON_SIZE, TransferRowLayout::BUTTON_ICON_SIZE));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The hold button starts hidden until `setContent` gives it a control, while the cancel button
// starts shown.
TransferRowLayout::TransferRowLayout(QWidget* parent)
    : QWidget(parent),
      direction_(new QLabel(this)),
      what_(new ui::ElidedName(this, Qt::ElideMiddle, ui::ElidedName::Tip::WhenCut)),
      progress_(new QProgressBar(this)),
      status_(new ui::ElidedName(this, Qt::ElideRight, ui::ElidedName::Tip::WhenCut)),
      holdButton_(transferRowButton(QStringLiteral("hold"), this)),
      cancelButton_(transferRowButton(QStringLiteral("cancel"), this)) {
    setFixedWidth(WIDTH);
    setMinimumHeight(HEIGHT);

    direction_->setObjectName(QStringLiteral("direction"));
    direction_->setFixedSize(DIRECTION_ICON_SIZE, DIRECTION_ICON_SIZE);

    what_->setObjectName(QStringLiteral("what"));
    QFont whatFont = what_->font();
    whatFont.setWeight(QFont::Medium);
    what_->setFont(whatFont);

    progress_->setObjectName(QStringLiteral("progress"));
    // The bar counts whole steps from 0 to `PROGRESS_STEPS`, so `setContent` turns its fraction
    // into a step count.
    progress_->setRange(0, PROGRESS_STEPS);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(PROGRESS_HEIGHT);

    status_->setObjectName(QStringLiteral("status"));
    // Quieter than what the row carries: a caption.
    status_->setFont(ui::Look::scaled(status_->font(), ui::Look::CAPTION_SCALE));
    ui::Look::keepSecondary(status_);

    const QString cancelTip = QString::fromLatin1(CANCEL_TIP);
    cancelButton_->setIcon(ui::Icons::icon(ui::Icon::Cancel));
    cancelButton_->setToolTip(cancelTip);
    cancelButton_->setAccessibleName(cancelTip);
    // Rows with and without a hold button keep their bars and texts in one column.
    QSizePolicy holdPolicy = holdButton_->sizePolicy();
    holdPolicy.setRetainSizeWhenHidden(true);
    holdButton_->setSizePolicy(holdPolicy);
    holdButton_->hide();
    QSizePolicy cancelPolicy = cancelButton_->sizePolicy();
    cancelPolicy.setRetainSizeWhenHidden(true);
    cancelButton_->setSizePolicy(cancelPolicy);

    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(LINE_SPACING);
    lines->addWidget(what_);
    lines->addWidget(progress_);
    lines->addWidget(status_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(SIDE_PADDING, END_PADDING, SIDE_PADDING, END_PADDING);
    row->setSpacing(SPACING);
    row->addWidget(direction_, 0, Qt::AlignVCenter);
    row->addLayout(lines, 1);
    row->addWidget(holdButton_, 0, Qt::AlignVCenter);
    row->addWidget(cancelButton_, 0, Qt::AlignVCenter);

    // Emits the stored control, pause or resume, so the signal matches the icon shown; with no
    // control stored, a click emits nothing.
    connect(holdButton_, &QToolButton::clicked, this, [this] {
        if (hold_ != ui::HoldControl::None) Q_EMIT holdPressed(hold_);
    });
    // Cancel is emitted only while the last content allowed it.
    connect(cancelButton_, &QToolButton::clicked, this, [this] {
        if (cancels_) Q_EMIT cancelPressed();
    });
}

// Creates the layout as a child of `row` and wraps it in a zero-margin layout so it fills `row`.
// It also gives `row` the same fixed width and minimum height, so the outer widget sizes like the
// inner one.
TransferRowLayout* TransferRowLayout::filling(QWidget& row) {
    auto* layout = new TransferRowLayout(&row);
    auto* frame = new QVBoxLayout(&row);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(layout);
    row.setFixedWidth(WIDTH);
    row.setMinimumHeight(HEIGHT);
    return layout;
}

// With no content the row is hidden, and the last content it showed stays set underneath.
void TransferRowLayout::showContent(const std::optional<Content>& content) {
    if (content) setContent(*content);
    setHidden(!content);
}

void TransferRowLayout::setContent(const Content& content) {
    const QIcon arrow = ui::Icons::icon(content.incoming ? ui::Icon::Receiving : ui::Icon::Sending);
    // A held transfer's arrow is greyed, as the system shows a quiet symbol.
    direction_->setPixmap(arrow.pixmap(QSize(DIRECTION_ICON_SIZE, DIRECTION_ICON_SIZE), devicePixelRatioF(),
                                       content.active ? QIcon::Normal : QIcon::Disabled));

    what_->setFullText(content.what);
    // A NaN fraction counts as 0, and anything outside 0 to 1 is clamped. For example, 1.3 gives
    // the full bar and -0.2 the empty one, and the rest is rounded to the nearest step.
    const double fraction = std::clamp(std::isnan(content.fraction) ? 0.0 : content.fraction, 0.0, 1.0);
    progress_->setValue(static_cast<int>(std::lround(fraction * PROGRESS_STEPS)));
    status_->setFullText(content.status);

    // Kept so the click handler checks the same value that decided the button's visibility.
    cancels_ = content.cancel;
    cancelButton_->setVisible(cancels_);
    hold_ = content.hold;
    // With no hold control, the button hides but keeps its space, and the icon and tip are left
    // untouched.
    if (hold_ == ui::HoldControl::None) {
        // Rows with and without a hold button keep their bars and texts in one column.
        QSizePolicy holdPolicy = holdButton_->sizePolicy();
        holdPolicy.setRetainSizeWhenHidden(true);
        holdButton_->setSizePolicy(holdPolicy);
        holdButton_->hide();
        return;
    }
    // Pause gets the pause icon and tip; any other control (not None, which returned above) gets
    // the resume ones.
    const bool pause = hold_ == ui::HoldControl::Pause;
    const QString tip = QString::fromLatin1(pause ? PAUSE_TIP : RESUME_TIP);
    holdButton_->setIcon(ui::Icons::icon(pause ? ui::Icon::Pause : ui::Icon::Resume));
    holdButton_->setToolTip(tip);
    holdButton_->setAccessibleName(tip);
    holdButton_->show();
}

}  // namespace twn::tray
