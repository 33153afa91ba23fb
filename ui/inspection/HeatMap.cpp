/*
 * Turns per-pixel error values into a translucent colour layer and draws the legend for it.
 * RampColour gives the colours of both from a strength between 0 and 1, so the map and its legend
 * agree.
 */
#include "HeatMap.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Small errors stay nearly clear, so the copy shows through where it is good.
QColor RampColour(float strength) {
    // Hue 240 is blue, 60 is yellow, reached at strength 0.75, and 0 is red. Cover at full
    // strength is 85%.
    const float hue = 240.0f * (1.0f - strength); // blue .. yellow .. red
    return QColor::fromHsvF(hue / 360.0f, 1.0f, 1.0f, 0.85f * strength * strength);
}
} // namespace

QImage HeatMapImage(const std::vector<float>& heat, QSize size, float full) {
    if (heat.size() != size_t(size.width()) * size_t(size.height()) || heat.empty()) {
        return {};
    }
    // Colours are worked out once for 256 levels instead of for each pixel, and premultiplied as
    // the image format requires.
    QRgb ramp[256];
    for (int i = 0; i < 256; ++i) {
        ramp[i] =
            i == 0 ? qPremultiply(qRgba(0, 0, 0, 0)) : qPremultiply(RampColour(i / 255.0f).rgba());
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const float* in = heat.data() + size_t(y) * size_t(size.width());
        for (int x = 0; x < size.width(); ++x) {
            // The colour spreads over the small errors; the cover grows with the error.
            const float strength = std::sqrt(std::clamp(in[x] / full, 0.0f, 1.0f));
            // Heat 1.25 with `full` 5 gives strength 0.5 and entry 128. The root taken here and
            // the square in RampColour cancel out, so the cover grows in proportion to the heat.
            row[x] = ramp[int(strength * 255.0f + 0.5f)];
        }
    }
    return image;
}

std::vector<float> ButteraugliHeat(std::vector<float> distances) {
    for (float& distance : distances) {
        // 0.4 becomes 0 and 2.0 becomes 1.5.
        distance = std::max(0.0f, distance - 0.5f);
    }
    return distances;
}

void PaintHeatLegend(QPainter& painter, const QRect& viewport, const QString& title) {
    const QRect bar(viewport.right() - 160, viewport.bottom() - 22, 110, 10);
    const QRect box = bar.adjusted(-52, -22, 38, 4);
    // Counting its margins, the 200x36 box needs a viewport at least 213 wide and 45 high; in a
    // smaller one the legend is left out.
    if (!viewport.contains(box)) {
        return;
    }
    painter.save();
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    // Nine stops, because blending straight from blue to red would miss the hues between them.
    for (int i = 0; i <= 8; ++i) {
        gradient.setColorAt(i / 8.0, RampColour(i / 8.0f));
    }
    painter.fillRect(box, QColor(255, 255, 255, 220));
    painter.fillRect(bar, gradient);
    painter.setPen(Qt::black);
    painter.drawText(QRect(box.left() + 4, box.top() + 2, box.width() - 8, 16),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.drawText(QRect(bar.left() - 50, bar.top() - 4, 46, 18),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("誤差 小"));
    painter.drawText(QRect(bar.right() + 4, bar.top() - 4, 30, 18),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("大"));
    painter.restore();
}
