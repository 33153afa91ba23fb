#pragma once

#include <QImage>
#include <QRect>

#include <vector>

class QPainter;

// What the inspection view shows of the perceptual score of the copy on screen: where it
// hurts most (the heat map) and its worst 256x256 tile.
struct ScoreView {
    int quality = -1; // of the copy it belongs to; -1: none yet
    QRect worstTile;  // in the picture's pixels
    double worstTileScore = 0;
    QImage heat;       // the heat map over the picture (null unless asked for)
    QString heatTitle; // what it maps, for its legend
};

// The heat shown at full strength: for the score, about the worst of a copy at quality 10; for
// Butteraugli, a distance plainly seen, counted from one too small to see (ButteraugliHeat).
inline constexpr float kScoreFullHeat = 5.0f;
inline constexpr float kButteraugliFullHeat = 3.0f;

// Butteraugli's distances as heat: what each exceeds a distance too small to be seen (0.5).
std::vector<float> ButteraugliHeat(std::vector<float> distances);

// The heat of each pixel (PerceptualScore::heat) as a colour over the copy: clear where the
// copy is as good as the original, through blue and yellow to opaque red where the error is
// large. The same heat is the same colour in every picture.
// `full` is the heat at full strength.
QImage HeatMapImage(const std::vector<float>& heat, QSize size, float full = kScoreFullHeat);

// The ramp's legend in the bottom-right corner of `viewport`, under its `title`.
void PaintHeatLegend(QPainter& painter, const QRect& viewport, const QString& title);
