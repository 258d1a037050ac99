#pragma once
// The look both desktop programs share: text styles as scales of the system font, the secondary
// colour, the colours of a state (done, failed, a warning) for light and dark palettes, the changes
// after which a widget styles itself again, the card behind a group of lines, and the small turning
// sign of work going on.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QTimer>
#include <QWidget>

class QEvent;
class QLabel;
class QPainter;

namespace twn::ui {

struct Look {
    static constexpr qreal HEADLINE_SCALE = 1.0;
    static constexpr qreal TITLE3_SCALE = 1.25;
    static constexpr qreal LARGE_TITLE_SCALE = 2.2;
    static constexpr qreal SUBHEADLINE_SCALE = 0.95;
    static constexpr qreal FOOTNOTE_SCALE = 0.9;
    /// A status or a note under what it speaks of; both programs' captions are this size.
    static constexpr qreal CAPTION_SCALE = 0.85;
    /// The title of a small panel that opens from the tray.
    static constexpr qreal PANEL_TITLE_SCALE = 1.1;

    /// How far the secondary colour goes from the text's towards the window's.
    static constexpr qreal SECONDARY_BLEND = 0.4;

    /// The height of every progress bar, the tray's rows' and the share window's.
    static constexpr int PROGRESS_HEIGHT = 6;
    /// The width of what opens from the tray: the transfers panel and its rows.
    static constexpr int PANEL_WIDTH = 300;
    /// Around the sections of a settings page, and between two of them.
    static constexpr int PAGE_MARGIN = 16;
    static constexpr int SECTION_SPACING = 18;

    /// What a state line says, each with a colour that keeps its contrast on the palette's window.
    enum class State { Done, Failed, Warning };

    /// `font` at `scale` of its size (at least a pixel), bold when asked.
    [[nodiscard]] static QFont scaled(QFont font, qreal scale, bool bold = false);
    /// `share` of the way from `from` to `to`.
    [[nodiscard]] static QColor blend(const QColor& from, const QColor& to, qreal share);
    /// The text's colour taken SECONDARY_BLEND of the way towards the window's, in `group` (by default
    /// the one of the state the palette was read in).
    [[nodiscard]] static QColor secondary(const QPalette& palette, QPalette::ColorGroup group = QPalette::Current);
    /// Draws the widget's text in the secondary colour from now on, after a change of palette (a
    /// switch to a dark one) too: for a widget that does not style itself again.
    static void keepSecondary(QWidget* widget);
    /// True when the palette's window is darker than its text.
    [[nodiscard]] static bool isDark(const QPalette& palette);
    /// The colour of `state`: deeper on a light window, brighter on a dark one.
    [[nodiscard]] static QColor stateColour(State state, const QPalette& palette);
    /// Sets the label's font and, when given, its text colour.
    static void style(QLabel* label, qreal scale, bool bold = false, const QColor& colour = {});
    /// Draws the widget's `role` (its text, unless told) in `colour`.
    static void setTextColour(QWidget* widget, const QColor& colour, QPalette::ColorRole role = QPalette::WindowText);
    /// True for the changes after which a widget sets its fonts, colours and symbols again: a new
    /// font, palette (a switch to a dark one) or style.
    [[nodiscard]] static bool isRestyle(const QEvent* event);
    /// A plain-text label that wraps, for texts that may come from a peer or the user.
    [[nodiscard]] static QLabel* plainLabel(QWidget* parent, bool wrap = true);
};

/// A group of lines on a faint rounded background, its content inset by INSET.
class LookCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int INSET = 10;
    static constexpr qreal RADIUS = 8;
    static constexpr qreal TINT = 0.05;
    /// A card that is a button: deeper under the pointer or the focus, deeper still while pressed.
    static constexpr qreal HOVER_TINT = 0.08;
    static constexpr qreal PRESSED_TINT = 0.12;

    explicit LookCard(QWidget* parent = nullptr);

    /// The card's background over `area`: the text's colour at `tint`, so it shows on light and dark.
    static void fill(QPainter& painter, const QRectF& area, const QPalette& palette, qreal tint = TINT);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A small turning arc that says work goes on; it turns only while on screen.
class Spinner : public QWidget {
    Q_OBJECT
public:
    /// The side both programs show it at, beside a line of text.
    static constexpr int SIDE = 16;
    static constexpr int STEP_MILLIS = 80;
    static constexpr int STEP_DEGREES = 30;

    explicit Spinner(int side = SIDE, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace twn::ui
