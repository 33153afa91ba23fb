#pragma once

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

// What PSNR and SSIM are made of, summed over a band of rows; bands add up, in order, to the
// whole picture's figures.
struct FidelitySums {
    quint64 squaredError = 0;
    qint64 samples = 0;
    double ssimTotal = 0;
    qint64 ssimWindows = 0;

    FidelitySums operator+(const FidelitySums& other) const {
        return {squaredError + other.squaredError, samples + other.samples,
                ssimTotal + other.ssimTotal, ssimWindows + other.ssimWindows};
    }
    double Psnr() const;
    double Ssim() const; // NaN without a window: pictures under 8 pixels need Ssim()
};

// The bands Psnr and Ssim sum over, in rows (a multiple of the SSIM windows' 4-pixel stride).
inline constexpr int kFidelityBandRows = 64;

// The sums for rows [firstRow, endRow) of two RGB32 pictures of the same size: their
// squared error, and the SSIM windows whose top row lies among them (firstRow a multiple of
// 4; the windows read up to 7 rows further down, within the pictures).
FidelitySums FidelityOfRows(const QImage& a, const QImage& b, int firstRow, int endRow);

// A picture's own part of the SSIM sums, the same whatever copy it is compared with: the
// luma sum and sum of squares of each of its 4x4 blocks (those wholly inside it), block rows
// from the top. Computed once, it spares every comparison half of its work.
struct LumaBlockSums {
    int blocksAcross = 0;
    std::vector<double> sum, squares; // whole numbers, held exactly
};
LumaBlockSums LumaBlockLayout(const QSize& picture);
// Fills block rows [firstBlockRow, endBlockRow) of `sums`; separate rows may be filled at once.
void ComputeLumaBlockRows(const QImage& picture, int firstBlockRow, int endBlockRow,
                          LumaBlockSums& sums);
// (FidelityStream compares a picture whose block sums are known with a copy row by row.)

// |a - b| per channel, multiplied by `gain` and clipped to 255, as an opaque RGB32 picture:
// black where the two are identical. Null when the pictures cannot be compared.
QImage AmplifiedDifference(const QImage& a, const QImage& b, int gain);
