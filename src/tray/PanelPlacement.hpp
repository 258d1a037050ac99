#pragma once
// Where a panel opens so that it reads as coming out of the tray icon, wherever the desktop keeps
// its panel (top, bottom, left or right), and never spills off the usable part of the screen. Pure,
// so that every layout of screens and panels can be checked without a desktop.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace twn::tray {

class PanelPlacement {
public:
    /// Between the reserved strip (or the anchor) and the panel.
    static constexpr int GAP = 6;
    /// Kept free between the panel and the sides of the usable area along the strip.
    static constexpr int MARGIN = 8;

    PanelPlacement() = delete;

    /// The anchor: the tray icon's geometry when Qt knows it (not empty), else the cursor position
    /// at the click. Under StatusNotifierItem the icon reports 0×0, so only the cursor tells where
    /// the user clicked.
    [[nodiscard]] static QRect anchor(const QRect& iconGeometry, const QPoint& cursor);

    /// The top-left corner of a panel of size `panel` opened from `anchor` on a screen with these
    /// full and available geometries.
    ///
    /// The strips that the desktop reserves are where full and available geometry differ. The panel
    /// opens against the inner side of the reserved strip nearest to the anchor's centre, GAP from
    /// it, centred on the anchor along the strip and kept MARGIN inside the available area there.
    /// Without any reserved strip (no desktop panel, or one that reserves nothing) it opens GAP below
    /// the anchor, or GAP above it when it would not fit below, and is kept MARGIN inside the
    /// available area on all sides. A panel larger than the available area keeps its top-left corner
    /// inside it, so its title and first rows stay reachable.
    [[nodiscard]] static QPoint topLeft(const QRect& anchor, const QRect& full, const QRect& available,
                                        const QSize& panel);
};

}  // namespace twn::tray
