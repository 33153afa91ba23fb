/*
 * Draws the layers in a fixed order, heat, tile outline, then grid, so that later ones lie on top.
 * The painter's pen and brush are not restored, so a caller that needs its own must save them.
 */
#include "InspectionOverlay.h"

#include <QPainter>

void PaintInspectionOverlay(QPainter& painter, const QRectF& area, const QRect& visible,
                            double zoom, const InspectionOverlay& overlay) {
    if (overlay.heat) {
        painter.drawImage(area, *overlay.heat, visible);
    }
    if (overlay.worstTile) {
        const QRect& tile = *overlay.worstTile;
        painter.setPen(QPen(QColor(255, 40, 200), 2));
        // Otherwise a brush already set on the painter would fill the tile.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(area.left() + (tile.left() - visible.left()) * zoom,
                                area.top() + (tile.top() - visible.top()) * zoom,
                                tile.width() * zoom, tile.height() * zoom));
    }
    if (overlay.grid) {
        painter.setPen(QPen(QColor(0, 170, 255, 150), 0));
        // Rounds up to the first multiple of 8 in view: a left of 13 gives 16, drawn 12 units in
        // at zoom 4. The loop's end takes in the far edge of the last pixel.
        for (int x = (visible.left() + 7) / 8 * 8; x <= visible.right() + 1; x += 8) {
            const qreal at = area.left() + (x - visible.left()) * zoom;
            painter.drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
        }
        for (int y = (visible.top() + 7) / 8 * 8; y <= visible.bottom() + 1; y += 8) {
            const qreal at = area.top() + (y - visible.top()) * zoom;
            painter.drawLine(QPointF(area.left(), at), QPointF(area.right(), at));
        }
    }
}
