#pragma once
// The small borderless window that opens out of the tray icon and holds either the device picker
// or a question. A picker is a popup: any click elsewhere or Escape closes it, as a menu would. A
// question stays on top until its content answers it and closes the panel; neither a click
// elsewhere nor the window manager's close takes it away unanswered. A panel that must not hold the
// keyboard is an ordinary window that closes, as a picker does, when it loses the focus.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringView>
#include <QWidget>

#include <optional>

namespace twn::tray {

class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    enum class Mode {
        /// Closes when it loses the focus, on a click outside it and on Escape.
        Picker,
        /// Closes when it loses the focus and on Escape, as a picker does, but is a window like any
        /// other that holds neither the keyboard nor the pointer: a window another program opens
        /// meanwhile, a keyring's password prompt, takes the focus and the keys typed into it.
        Window,
        /// Stays until its user closes it; Escape is left to the content.
        Question,
    };

    /// How the rounded corners are made.
    enum class Look {
        /// Drawn on a transparent window with a soft shadow around: needs a compositor.
        Translucent,
        /// An opaque window cut to the rounded shape by a mask: works on every X server.
        Masked,
    };

    static constexpr int RADIUS = 12;
    /// Room around the rounded rectangle for the shadow of the translucent look.
    static constexpr int SHADOW = 10;

    /// Takes `content` over and takes the content's size hint for its size, now and whenever the
    /// content's layout changes (a row comes or goes). Nothing is shown yet.
    MenuBarPanel(Mode mode, QWidget* content, QWidget* parent = nullptr);

    /// The look for a Qt platform plugin. Only Wayland promises a compositor; on X11 whether one
    /// runs can change at any time and needs X calls to ask, and a translucent window without one
    /// shows black corners, so X11 (and the offscreen tests) get the mask, which looks right always.
    [[nodiscard]] static Look lookFor(QStringView platformName);

    [[nodiscard]] Mode mode() const { return mode_; }
    [[nodiscard]] Look look() const { return look_; }
    [[nodiscard]] QWidget* content() const { return content_; }
    /// The size of the rounded rectangle, without the shadow's room.
    [[nodiscard]] QSize panelSize() const;

    /// Opens out of the tray icon, whose geometry is `iconGeometry` when Qt knows it and empty when
    /// not (then the cursor tells where the user clicked), on the screen under that anchor; see
    /// `PanelPlacement`. Raises and focuses the panel. While it is open, a change of its size places
    /// it again from the same anchor, so that it stays beside the icon and on the screen. A question
    /// closes every open popup first (the transfers panel, the picker, the tray's menu), which would
    /// otherwise cover it and take its first click.
    void showNear(const QRect& iconGeometry);
    /// Opens with the rounded rectangle's top-left corner at `topLeft` (screen coordinates), where it
    /// stays whatever its size.
    void showAt(const QPoint& topLeft);
    /// Closes every open popup of the application (the transfers panel, the picker, the tray's
    /// menu), nested ones first; one that refuses to close stays.
    static void closePopups();

Q_SIGNALS:
    /// The panel was closed, by its user or (a picker) by the user clicking elsewhere or pressing
    /// Escape. Once for each time it was shown.
    void closed();
    /// A picker was pressed outside its rectangle (at `globalPosition`, screen coordinates), which
    /// closes it. While a picker is open it takes every click on the screen, so this is the only way
    /// its owner learns where a click meant for something else went.
    void pressedOutside(QPoint globalPosition, Qt::MouseButton button);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    [[nodiscard]] QRect panelRect() const;
    /// Takes the content's size, with its mask, and keeps an open panel beside its anchor.
    void fitContent();
    /// Where the rounded rectangle's top-left corner goes for the anchor, on the screen under it.
    [[nodiscard]] QPoint besideAnchor(const QRect& anchor) const;
    void open(const QPoint& topLeft);

    Mode mode_;
    Look look_;
    QWidget* content_;
    /// What the open panel was placed beside; none when it was placed at a point.
    std::optional<QRect> anchor_;
    bool open_ = false;
    bool wasActive_ = false;
};

}  // namespace twn::tray
