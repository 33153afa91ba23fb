#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <vector>

// What PSNR and SSIM are summed from, band by band and block by block: the ground both the
// whole pictures' figures (Fidelity.h) and the copy streamed row by row (FidelityStream.h)
// stand on.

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
