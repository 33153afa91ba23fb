/*
 * Turns the summed errors and window totals into PSNR and SSIM, and prepares a picture's own block
 * sums. LumaBlockLayout() must size the vectors before ComputeLumaBlockRows() writes into them.
 */
#include "FidelitySums.h"

#include "FidelityKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int kStride = kLumaBlock;
}

double FidelitySums::Psnr() const {
    if (samples == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Identical pixels would divide by zero below.
    if (squaredError == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double meanSquaredError =
        static_cast<double>(squaredError) / static_cast<double>(samples);
    // A mean squared error of 65.025 gives 65025 / 65.025 = 1000, so 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / meanSquaredError);
}

double FidelitySums::Ssim() const {
    return ssimWindows == 0 ? std::numeric_limits<double>::quiet_NaN()
                            : ssimTotal / static_cast<double>(ssimWindows);
}

LumaBlockSums LumaBlockLayout(const QSize& picture) {
    LumaBlockSums sums;
    // Division drops partial blocks: a 10x10 picture has 2 across and 2 down, 4 entries.
    sums.blocksAcross = picture.width() / kStride;
    const size_t blocks = size_t(sums.blocksAcross) * size_t(picture.height() / kStride);
    sums.sum.resize(blocks);
    sums.squares.resize(blocks);
    return sums;
}

void ComputeLumaBlockRows(const QImage& picture, int firstBlockRow, int endBlockRow,
                          LumaBlockSums& sums) {
    // Keeps a caller's rounded-up end from reading scan lines below the picture.
    endBlockRow = std::min(endBlockRow, picture.height() / kStride);
    for (int row = firstBlockRow; row < endBlockRow; ++row) {
        const QRgb* p[kStride];
        for (int r = 0; r < kStride; ++r) {
            p[r] = reinterpret_cast<const QRgb*>(picture.constScanLine(row * kStride + r));
        }
        const size_t first = size_t(row) * size_t(sums.blocksAcross);
        SumPictureBlockRow(p, sums.blocksAcross, sums.sum.data() + first,
                           sums.squares.data() + first);
    }
}
