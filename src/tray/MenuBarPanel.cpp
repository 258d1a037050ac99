#include "tray/MenuBarPanel.hpp"

#include "tray/PanelPlacement.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

namespace twn::tray {

namespace {

Qt::WindowFlags panelFlagsFor(MenuBarPanel::Mode mode) {
    // A popup stays out of the task bar and is closed by Qt on a click outside it, but it holds the
    // keyboard and the pointer while it is open, whatever else shows. A question must outlive such
    // clicks, and a window must leave the keys to whatever else shows: both are tool windows kept
    // above the others.
    if (mode == MenuBarPanel::Mode::Picker) return Qt::Popup | Qt::FramelessWindowHint;
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

QPainterPath panelRoundedPath(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, MenuBarPanel::RADIUS, MenuBarPanel::RADIUS);
    return path;
}

}  // namespace

MenuBarPanel::MenuBarPanel(Mode mode, QWidget* content, QWidget* parent)
    : QWidget(parent, panelFlagsFor(mode)),
      mode_(mode),
      look_(lookFor(QGuiApplication::platformName())),
      content_(content) {
    // Kept when closed, so that its owner may show it again or drop it when it suits.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    const int room = look_ == Look::Translucent ? SHADOW : 0;
    layout->setContentsMargins(room, room, room, room);
    layout->addWidget(content_);
    content_->setAutoFillBackground(false);
    if (look_ == Look::Translucent) setAttribute(Qt::WA_TranslucentBackground);
    fitContent();
}

void MenuBarPanel::fitContent() {
    const int room = look_ == Look::Translucent ? SHADOW : 0;
    // A content of fixed size without a layout gives no hint; its minimum size says it then.
    QSize size = content_->sizeHint().expandedTo(content_->minimumSizeHint()).expandedTo(content_->minimumSize());
    if (size.isEmpty()) size = content_->size();
    size += QSize(2 * room, 2 * room);
    if (size == minimumSize() && size == maximumSize()) return;
    setFixedSize(size);
    if (look_ == Look::Masked) {
        // Without a compositor nothing shows through a window, so the corners are cut off instead;
        // a mask has no partial pixels, which is why this look draws an outline along its edge.
        setMask(QRegion(panelRoundedPath(QRectF(panelRect())).toFillPolygon().toPolygon()));
    }
    // A panel that grows beside a tray at the bottom of the screen grows upwards, and one that
    // would pass the screen's edge is moved back onto it.
    if (open_ && anchor_) move(besideAnchor(*anchor_) - panelRect().topLeft());
}

bool MenuBarPanel::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Posted once the content's layout changed, and handled by the layout before it gets here.
    if (event->type() == QEvent::LayoutRequest) fitContent();
    return handled;
}

MenuBarPanel::Look MenuBarPanel::lookFor(QStringView platformName) {
    return platformName.startsWith(u"wayland") ? Look::Translucent : Look::Masked;
}

QSize MenuBarPanel::panelSize() const {
    return panelRect().size();
}

QRect MenuBarPanel::panelRect() const {
    const int room = look_ == Look::Translucent ? SHADOW : 0;
    return rect().adjusted(room, room, -room, -room);
}

void MenuBarPanel::showNear(const QRect& iconGeometry) {
    anchor_ = PanelPlacement::anchor(iconGeometry, QCursor::pos());
    fitContent();
    open(besideAnchor(*anchor_));
}

QPoint MenuBarPanel::besideAnchor(const QRect& anchor) const {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return anchor.topLeft();
    return PanelPlacement::topLeft(anchor, screen->geometry(), screen->availableGeometry(), panelSize());
}

void MenuBarPanel::showAt(const QPoint& topLeft) {
    anchor_.reset();
    fitContent();
    open(topLeft);
}

void MenuBarPanel::closePopups() {
    // A popup (the transfers panel, the picker, the tray's menu) is an override-redirect window: it
    // stays above every window the window manager stacks, a question kept on top included, and it
    // holds the pointer, so the first click meant for the question would only close it. A question
    // comes first: the popups go before it opens.
    for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;) {
        popup->close();
        QWidget* next = QApplication::activePopupWidget();
        // One that refuses to close stays; the question opens all the same.
        if (next == popup) break;
        popup = next;
    }
}

void MenuBarPanel::open(const QPoint& topLeft) {
    if (mode_ == Mode::Question) closePopups();
    move(topLeft - panelRect().topLeft());
    open_ = true;
    wasActive_ = false;
    show();
    raise();
    activateWindow();
    content_->setFocus(Qt::PopupFocusReason);
}

void MenuBarPanel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (look_ == Look::Translucent) {
        // Rings of fading black, widest and faintest outside, a little lower than the panel, so
        // the panel seems to float above what is under it.
        painter.setPen(Qt::NoPen);
        for (int ring = SHADOW; ring > 0; --ring) {
            const int alpha = 6 + 2 * (SHADOW - ring);
            painter.setBrush(QColor(0, 0, 0, alpha / 2));
            painter.drawPath(panelRoundedPath(body.adjusted(-ring, -ring + 2, ring, ring + 2)));
        }
    }
    painter.setBrush(palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(panelRoundedPath(body));
}

void MenuBarPanel::keyPressEvent(QKeyEvent* event) {
    if (mode_ != Mode::Question && event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // A question answers Escape itself (its "no"); what reaches the panel is dropped, so that
    // Escape never closes a question unanswered.
    if (mode_ == Mode::Question && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPanel::mousePressEvent(QMouseEvent* event) {
    if (mode_ == Mode::Picker && !rect().contains(event->position().toPoint())) {
        Q_EMIT pressedOutside(event->globalPosition().toPoint(), event->button());
    }
    // Qt closes a popup pressed outside it here.
    QWidget::mousePressEvent(event);
}

void MenuBarPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || mode_ == Mode::Question || !open_) return;
    // Only a panel that had the focus can lose it: a window manager may show it before focusing it.
    if (isActiveWindow()) {
        wasActive_ = true;
    } else if (wasActive_) {
        close();
    }
}

void MenuBarPanel::closeEvent(QCloseEvent* event) {
    // The window manager's close (Alt+F4) must not dismiss a question unanswered; its user closes
    // it from the program, which is not spontaneous.
    if (mode_ == Mode::Question && event->spontaneous()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MenuBarPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Qt hides a popup on an outside click without always going through close(), so the end of an
    // opening is told here, once.
    if (event->spontaneous() || !open_) return;
    open_ = false;
    wasActive_ = false;
    Q_EMIT closed();
}

}  // namespace twn::tray
