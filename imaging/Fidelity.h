#pragma once

#include <QImage>

// Peak signal-to-noise ratio in dB between two opaque RGB32 pictures of the same size, over
// the red, green and blue samples together. Infinity for identical pictures, NaN when the
// pictures cannot be compared.
double Psnr(const QImage& a, const QImage& b);

// Structural similarity of the luma (BT.601) of two RGB32 pictures of the same size: the mean
// over 8x8 windows placed every 4 pixels, with the usual constants (0.01 * 255)^2 and
// (0.03 * 255)^2. 1 for identical pictures; NaN when they cannot be compared or are smaller
// than one window.
double Ssim(const QImage& a, const QImage& b);

// Both are computed in parallel over bands of rows, from these sums.
struct FidelitySums {
    quint64 squaredError = 0;
    qint64 samples = 0;
    double ssimTotal = 0;
    qint64 ssimWindows = 0;

    FidelitySums operator+(const FidelitySums& other) const;
    double Psnr() const;
    double Ssim() const;
};

// The sums for rows [firstRow, endRow) of two comparable pictures, on the calling thread:
// the squared error of those rows, and the SSIM windows whose top row lies among them
// (firstRow a multiple of 4; the windows read up to 7 rows further down).
FidelitySums FidelityOfRows(const QImage& a, const QImage& b, int firstRow, int endRow);

// |a - b| per channel, multiplied by `gain` and clipped to 255, as an opaque RGB32 picture:
// black where the two are identical. Null when the pictures cannot be compared.
QImage AmplifiedDifference(const QImage& a, const QImage& b, int gain);
