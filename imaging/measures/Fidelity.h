#pragma once

#include "FidelitySums.h"

#include <QImage>
#include <QThreadPool>

#include <vector>

// Peak signal-to-noise ratio in dB between two opaque RGB32 pictures of the same size, over
// the red, green and blue samples together. Infinity for identical pictures, NaN when the
// pictures cannot be compared.
double Psnr(const QImage& a, const QImage& b, QThreadPool& pool);

// Structural similarity of the luma (BT.601) of two RGB32 pictures of the same size: the mean
// over 8x8 SSIM windows placed every 4 pixels, with the usual constants (0.01 * 255)^2 and
// (0.03 * 255)^2. A picture narrower or lower than 8 pixels has windows cut to its width or
// height (a picture smaller than 8x8: one window, the whole picture). 1 for identical
// pictures; NaN only when they cannot be compared.
double Ssim(const QImage& a, const QImage& b, QThreadPool& pool);

// Both together, in one pass over the pictures.
struct FidelityFigures {
    double psnr, ssim;
};
FidelityFigures CompareFidelity(const QImage& a, const QImage& b, QThreadPool& pool);

// All are computed in parallel over bands of rows, on the calling thread and the free ones of
// `pool` (ParallelFor).

// The sums for rows [firstRow, endRow) of two RGB32 pictures of the same size: their
// squared error, and the SSIM windows whose top row lies among them (firstRow a multiple of
// 4; the windows read up to 7 rows further down, within the pictures).
FidelitySums FidelityOfRows(const QImage& a, const QImage& b, int firstRow, int endRow);

// (FidelityStream compares a picture whose block sums are known with a copy row by row.)

// |a - b| per channel, multiplied by `gain` and clipped to 255, as an opaque RGB32 picture:
// black where the two are identical. Null when the pictures cannot be compared.
QImage AmplifiedDifference(const QImage& a, const QImage& b, int gain);
