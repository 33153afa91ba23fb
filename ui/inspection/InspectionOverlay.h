#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

#include <optional>

class QPainter;

// What is drawn over one side of the inspection view, above its pixels.
struct InspectionOverlay {
    const QImage* heat = nullptr;   // the heat map over the whole picture (HeatMap.h), if shown
    std::optional<QRect> worstTile; // outlined, in the picture's pixels
    bool grid = false;              // the 8x8 block grid
};

// Draws `overlay` over picture pixels `visible`, which are drawn into `area` at `zoom`.
void PaintInspectionOverlay(QPainter& painter, const QRectF& area, const QRect& visible,
                            double zoom, const InspectionOverlay& overlay);
