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
    QImage heat; // the heat map over the picture (null unless asked for)
};

// The heat of each pixel (PerceptualScore::heat) as a colour over the copy: clear where the
// copy is as good as the original, through blue and yellow to opaque red where the error is
// large. The same heat is the same colour in every picture.
QImage HeatMapImage(const std::vector<float>& heat, QSize size);

// The ramp's legend in the bottom-right corner of `viewport`.
void PaintHeatLegend(QPainter& painter, const QRect& viewport);
