#include "ui/widgets/NearbyDeviceRow.hpp"

#include "ui/look/Look.hpp"
#include "ui/texts/Icons.hpp"
#include "ui/texts/TransferTexts.hpp"
#include "ui/widgets/DeviceLabel.hpp"
#include "ui/widgets/PlatformGlyph.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>

namespace twn::ui {

NearbyDeviceRow::NearbyDeviceRow(Shape shape, QWidget* parent)
    : QAbstractButton(parent),
      press_(shape.press),
      glyph_(new PlatformGlyph(std::nullopt, this)),
      label_(new DeviceLabel(this)) {
    // Not a fixed height: a warning under the name wraps, and the row must grow to its lines.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The children of a button stand on the button's colour and so draw their text in the button
    // text colour, while the label sets its status and its warning in the window text colour:
    // without this both come out plain black. The row paints its own background, if any.
    setBackgroundRole(QPalette::Window);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(shape.margins);
    layout->setSpacing(SPACING);
    glyph_->setFixedWidth(shape.glyphWidth);
    glyph_->setForegroundRole(QPalette::Highlight);
    layout->addWidget(glyph_, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 1, Qt::AlignVCenter);
    if (press_ == Press::WholeRow) {
        setCursor(Qt::PointingHandCursor);
        auto* sending = new QLabel(this);
        sending->setPixmap(Icons::icon(Icon::Sending).pixmap(SEND_ICON, SEND_ICON));
        layout->addWidget(sending, 0, Qt::AlignVCenter);
        return;
    }
    // The row is pressed through its button alone, which takes the focus in its place.
    setFocusPolicy(Qt::NoFocus);
    auto* send = new QPushButton(QString::fromUtf8(SEND), this);
    send->setObjectName(QString::fromLatin1(SEND_PART));
    send->setDefault(false);
    send->setAutoDefault(false);
    // The one action of the row, in the accent colour as the desktop shows its main buttons.
    QPalette accent = send->palette();
    accent.setColor(QPalette::Button, accent.color(QPalette::Highlight));
    accent.setColor(QPalette::ButtonText, accent.color(QPalette::HighlightedText));
    send->setPalette(accent);
    layout->addWidget(send, 0, Qt::AlignVCenter);
    QObject::connect(send, &QPushButton::clicked, this, [this] { Q_EMIT clicked(false); });
}

void NearbyDeviceRow::present(const shared::app::NearbyDevice& device) {
    device_ = device;
    setAccessibleName(QString::fromStdString(device.shown.name));
    glyph_->setPlatform(device.platform);
    const DeviceLabel::Fields fields = DeviceLabel::Fields::of(device.shown);
    if (!(label_->fields() == fields)) label_->setFields(fields);
}

QSize NearbyDeviceRow::sizeHint() const {
    return layout()->sizeHint();
}

QSize NearbyDeviceRow::minimumSizeHint() const {
    return layout()->minimumSize();
}

bool NearbyDeviceRow::hitButton(const QPoint& pos) const {
    return press_ == Press::WholeRow && QAbstractButton::hitButton(pos);
}

void NearbyDeviceRow::paintEvent(QPaintEvent* /*event*/) {
    if (press_ != Press::WholeRow) return;
    QPainter painter(this);
    const qreal tint =
        isDown() ? LookCard::PRESSED_TINT : (underMouse() || hasFocus() ? LookCard::HOVER_TINT : LookCard::TINT);
    LookCard::fill(painter, QRectF(rect()), palette(), tint);
}

}  // namespace twn::ui
