/*
 * Finds the top-left corner for a panel from an anchor rectangle and the screen's full and
 * available geometry. Each side where available geometry is smaller than full geometry counts as a
 * reserved strip. The panel is placed against the inner side of the strip nearest the anchor's
 * centre. With no reserved strip, it falls back to opening below or above the anchor. All right
 * and bottom ends are computed as exclusive, and every result passes through the one clamp helper.
 */
#include "tray/PanelPlacement.hpp"

#include <algorithm>
#include <array>

namespace twn::tray {

namespace {

enum class PlacementEdge { Top, Bottom, Left, Right, None };

/// Keeps [start, start + length) inside [low, high); when it cannot fit, `low` wins.
int placementClamp(int start, int length, int low, int high) {
    // The inner min runs first, so an oversized length pulls the start to low. Example: start 50,
    // length 500, low 8, high 300 gives min(50, -200) = -200, then max(8, -200) = 8. A fitting
    // case: start 900, length 200, low 8, high 1000 gives 800.
    return std::max(low, std::min(start, high - length));
}

}  // namespace

QRect PanelPlacement::anchor(const QRect& iconGeometry, const QPoint& cursor) {
    if (!iconGeometry.isEmpty()) return iconGeometry;
    // A 1×1 rectangle makes the centre computed below equal the cursor itself, since width / 2 is
    // 0.
    return {cursor, QSize(1, 1)};
}

QPoint PanelPlacement::topLeft(const QRect& anchor, const QRect& full, const QRect& available, const QSize& panel) {
    // Exclusive right and bottom ends throughout: QRect's right() and bottom() are one short.
    const int availLeft = available.x();
    const int availTop = available.y();
    const int availRight = available.x() + available.width();
    const int availBottom = available.y() + available.height();
    const int fullRight = full.x() + full.width();
    const int fullBottom = full.y() + full.height();
    const int centreX = anchor.x() + anchor.width() / 2;
    const int centreY = anchor.y() + anchor.height() / 2;
    const int w = panel.width();
    const int h = panel.height();

    struct Strip {
        PlacementEdge edge;
        bool reserved;
        // Clamped at 0, so an anchor lying inside a strip counts as touching it.
        int distance;
    };
    // In this order, so that a tie goes to the top, as the usual desktop has its panel there.
    const std::array<Strip, 4> strips{{
        {PlacementEdge::Top, availTop > full.y(), std::max(0, centreY - availTop)},
        {PlacementEdge::Bottom, availBottom < fullBottom, std::max(0, availBottom - centreY)},
        {PlacementEdge::Left, availLeft > full.x(), std::max(0, centreX - availLeft)},
        {PlacementEdge::Right, availRight < fullRight, std::max(0, availRight - centreX)},
    }};
    PlacementEdge edge = PlacementEdge::None;
    int nearest = 0;
    for (const Strip& strip : strips) {
        // The strict less-than keeps the earlier strip on equal distances. Example: an anchor at y
        // 10 with a 30-pixel top strip gets distance 0 there, and a left strip also at 0 does not
        // replace it.
        if (strip.reserved && (edge == PlacementEdge::None || strip.distance < nearest)) {
            edge = strip.edge;
            nearest = strip.distance;
        }
    }

    const int alongX = placementClamp(centreX - w / 2, w, availLeft + MARGIN, availRight - MARGIN);
    const int alongY = placementClamp(centreY - h / 2, h, availTop + MARGIN, availBottom - MARGIN);
    switch (edge) {
        case PlacementEdge::Top:
            // The clamp bounds here are the available edges without MARGIN, so a too-tall panel
            // still starts at availTop.
            return {alongX, placementClamp(availTop + GAP, h, availTop, availBottom)};
        case PlacementEdge::Bottom:
            return {alongX, placementClamp(availBottom - GAP - h, h, availTop, availBottom)};
        case PlacementEdge::Left:
            return {placementClamp(availLeft + GAP, w, availLeft, availRight), alongY};
        case PlacementEdge::Right:
            return {placementClamp(availRight - GAP - w, w, availLeft, availRight), alongY};
        case PlacementEdge::None:
            break;
    }
    int y = anchor.y() + anchor.height() + GAP;
    // Example: anchor bottom 1070, GAP 6, h 300 and availBottom 1080 overflow below, so the panel
    // goes to anchor.y() - 306.
    if (y + h > availBottom - MARGIN) y = anchor.y() - GAP - h;
    return {alongX, placementClamp(y, h, availTop + MARGIN, availBottom - MARGIN)};
}

}  // namespace twn::tray
