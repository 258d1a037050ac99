#pragma once
// The few looks the share window's views have in common: text styles as scales of the system font,
// the secondary colour, the card behind a group of lines, and the small turning sign of work going on.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPalette;

namespace twn::share {

struct ShareLook {
    static constexpr qreal HEADLINE_SCALE = 1.0;
    static constexpr qreal TITLE3_SCALE = 1.25;
    static constexpr qreal LARGE_TITLE_SCALE = 2.2;
    static constexpr qreal SUBHEADLINE_SCALE = 0.95;
    static constexpr qreal FOOTNOTE_SCALE = 0.9;
    static constexpr qreal CAPTION_SCALE = 0.85;

    /// `font` at `scale` of its size, bold when asked.
    [[nodiscard]] static QFont scaled(QFont font, qreal scale, bool bold = false);
    /// The text's colour taken part of the way towards the window's.
    [[nodiscard]] static QColor secondary(const QPalette& palette);
    /// Sets the label's font and, when given, its text colour.
    static void style(QLabel* label, qreal scale, bool bold = false, const QColor& colour = {});
    /// A plain-text label that wraps, for texts that may come from a peer or the user.
    [[nodiscard]] static QLabel* plainLabel(QWidget* parent, bool wrap = true);
};

/// A group of lines on a faint rounded background, its content inset by INSET.
class ShareCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int INSET = 10;
    static constexpr qreal RADIUS = 8;
    static constexpr qreal TINT = 0.05;

    explicit ShareCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A small turning arc that says work goes on; it turns only while on screen.
class ShareSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int STEP_MILLIS = 80;
    static constexpr int STEP_DEGREES = 30;

    explicit ShareSpinner(int side, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace twn::share
