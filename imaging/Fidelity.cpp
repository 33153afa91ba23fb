#include "Fidelity.h"

#include <QtConcurrent>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr int kWindow = 8;
constexpr int kStride = 4;

bool Comparable(const QImage& a, const QImage& b) {
    return !a.isNull() && a.size() == b.size() && a.format() == QImage::Format_RGB32 &&
           b.format() == QImage::Format_RGB32;
}

// Luma in 0..255 as integers scaled by 1000, which keeps the sums exact in 64 bits.
inline qint64 Luma1000(QRgb p) {
    return 299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p);
}

// Squared error of pixels [0, width) of a row.
__attribute__((target_clones("avx2", "default"))) quint64
SquaredErrorOfRow(const QRgb* p, const QRgb* q, int width) {
    constexpr int kChunk = 4096; // pixels whose squared errors fit 32 bits together
    quint64 sum = 0;
    for (int start = 0; start < width; start += kChunk) {
        quint32 chunk = 0;
        const int stop = std::min(width, start + kChunk);
        for (int x = start; x < stop; ++x) {
            const int dr = qRed(p[x]) - qRed(q[x]);
            const int dg = qGreen(p[x]) - qGreen(q[x]);
            const int db = qBlue(p[x]) - qBlue(q[x]);
            chunk += static_cast<quint32>(dr * dr + dg * dg + db * db);
        }
        sum += chunk;
    }
    return sum;
}

quint64 SquaredErrorOfRows(const QImage& a, const QImage& b, int first, int end) {
    quint64 sum = 0;
    for (int y = first; y < end; ++y) {
        sum += SquaredErrorOfRow(reinterpret_cast<const QRgb*>(a.constScanLine(y)),
                                 reinterpret_cast<const QRgb*>(b.constScanLine(y)), a.width());
    }
    return sum;
}

// Sums of one row of 4x4 blocks. Windows are 8x8 and start every 4 pixels, so each is four
// blocks: every block is summed once and shared by the windows that cover it.
struct BlockSums {
    qint64 a = 0, b = 0, aa = 0, bb = 0, ab = 0;
};

// The luma sums of each column over 4 rows, kept from one block row to the next. The
// products (under 2^36) and their sums are whole numbers far below 2^53, so doubles hold
// them exactly, and run on vectors.
struct ColumnSums {
    std::vector<double> a, b, aa, bb, ab;
};

// Plain loops over whole rows, so that the compiler turns them into vector code (on CPUs with
// AVX2, a second copy of it). The first of a block's rows sets the sums, the others add to them.
__attribute__((target_clones("avx2", "default"))) void
AddColumnSums(const QRgb* p, const QRgb* q, int width, bool first, ColumnSums& columns) {
    double* __restrict a = columns.a.data();
    double* __restrict b = columns.b.data();
    double* __restrict aa = columns.aa.data();
    double* __restrict bb = columns.bb.data();
    double* __restrict ab = columns.ab.data();
    if (first) {
        for (int x = 0; x < width; ++x) {
            const double va = double(Luma1000(p[x])), vb = double(Luma1000(q[x]));
            a[x] = va, b[x] = vb, aa[x] = va * va, bb[x] = vb * vb, ab[x] = va * vb;
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const double va = double(Luma1000(p[x])), vb = double(Luma1000(q[x]));
        a[x] += va, b[x] += vb, aa[x] += va * va, bb[x] += vb * vb, ab[x] += va * vb;
    }
}

// The copy's part of the column sums, when the picture's own is known.
__attribute__((target_clones("avx2", "default"))) void
AddCopyColumnSums(const QRgb* p, const QRgb* q, int width, bool first, ColumnSums& columns) {
    double* __restrict b = columns.b.data();
    double* __restrict bb = columns.bb.data();
    double* __restrict ab = columns.ab.data();
    if (first) {
        for (int x = 0; x < width; ++x) {
            const double va = double(Luma1000(p[x])), vb = double(Luma1000(q[x]));
            b[x] = vb, bb[x] = vb * vb, ab[x] = va * vb;
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const double va = double(Luma1000(p[x])), vb = double(Luma1000(q[x]));
        b[x] += vb, bb[x] += vb * vb, ab[x] += va * vb;
    }
}

// The picture's own column sums.
__attribute__((target_clones("avx2", "default"))) void
AddPictureColumnSums(const QRgb* p, int width, bool first, ColumnSums& columns) {
    double* __restrict a = columns.a.data();
    double* __restrict aa = columns.aa.data();
    for (int x = 0; x < width; ++x) {
        const double va = double(Luma1000(p[x]));
        a[x] = (first ? 0 : a[x]) + va, aa[x] = (first ? 0 : aa[x]) + va * va;
    }
}

// Whole numbers, added exactly.
inline qint64 BlockSum(const std::vector<double>& column, size_t k) {
    const double* x = column.data() + k * kStride;
    return qint64(x[0] + x[1] + x[2] + x[3]);
}

// The block sums of rows [top, top + 4), and the squared error of those below `errorEnd`
// while their pixels are at hand. With `aBlocks`, `a`'s own sums are taken from there.
void BlockRow(const QImage& a, const QImage& b, int top, int errorEnd, ColumnSums& columns,
              std::vector<BlockSums>& sums, quint64& squaredError, const LumaBlockSums* aBlocks,
              int aTop) {
    const int width = a.width() / kStride * kStride;
    const auto columnCount = size_t(width);
    for (std::vector<double>* column :
         {&columns.a, &columns.b, &columns.aa, &columns.bb, &columns.ab}) {
        column->resize(columnCount);
    }
    for (int r = 0; r < kStride; ++r) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(top + r));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(top + r));
        if (aBlocks) {
            AddCopyColumnSums(p, q, width, r == 0, columns);
        } else {
            AddColumnSums(p, q, width, r == 0, columns);
        }
        if (top + r < errorEnd) {
            squaredError += SquaredErrorOfRow(p, q, a.width());
        }
    }
    sums.resize(size_t(width / kStride));
    const size_t known =
        aBlocks ? size_t((aTop + top) / kStride) * size_t(aBlocks->blocksAcross) : 0;
    for (size_t k = 0; k < sums.size(); ++k) {
        sums[k] = {aBlocks ? aBlocks->sum[known + k] : BlockSum(columns.a, k),
                   BlockSum(columns.b, k),
                   aBlocks ? aBlocks->squares[known + k] : BlockSum(columns.aa, k),
                   BlockSum(columns.bb, k), BlockSum(columns.ab, k)};
    }
}

// Adds the SSIM windows whose top row lies in [first, end), and the squared error of the rows
// of [first, end) they read; returns the row where those rows end.
int AddSsimOfRows(const QImage& a, const QImage& b, int first, int end, FidelitySums& sums,
                  const LumaBlockSums* aBlocks, int aTop) {
    const int windowsAcross = (a.width() - kWindow) / kStride + 1;
    const int lastTop = a.height() - kWindow;
    if (a.width() < kWindow || first > lastTop) {
        return first;
    }
    // With S the sums of luma scaled by 1000 over the n samples of a window, the means are
    // S / (1000 n) and the variances (n Saa - Sa^2) / (1000 n)^2: scaling the formula's
    // numerator and denominator by (1000 n)^2 each leaves whole numbers that 64 bits hold
    // exactly, and one division.
    constexpr qint64 n = kWindow * kWindow;
    const double scale = 1e6 * double(n * n);
    const double c1 = (0.01 * 255) * (0.01 * 255) * scale;
    const double c2 = (0.03 * 255) * (0.03 * 255) * scale;
    std::vector<BlockSums> upper, lower;
    ColumnSums columns;
    BlockRow(a, b, first, end, columns, upper, sums.squaredError, aBlocks, aTop);
    int top = first;
    for (; top < end && top <= lastTop; top += kStride) {
        BlockRow(a, b, top + kStride, end, columns, lower, sums.squaredError, aBlocks, aTop);
        for (int x = 0; x < windowsAcross; ++x) {
            BlockSums w;
            const BlockSums* blocks[] = {&upper[x], &upper[x + 1], &lower[x], &lower[x + 1]};
            for (const BlockSums* block : blocks) {
                w.a += block->a, w.b += block->b;
                w.aa += block->aa, w.bb += block->bb, w.ab += block->ab;
            }
            const double varianceA = double(n * w.aa - w.a * w.a);
            const double varianceB = double(n * w.bb - w.b * w.b);
            const double covariance = double(n * w.ab - w.a * w.b);
            const double meansAB = double(w.a * w.b);
            const double meansAABB = double(w.a * w.a) + double(w.b * w.b);
            sums.ssimTotal += (2 * meansAB + c1) * (2 * covariance + c2) /
                              ((meansAABB + c1) * (varianceA + varianceB + c2));
            ++sums.ssimWindows;
        }
        std::swap(upper, lower);
    }
    return top + kStride; // the last block row read ends 4 rows below the last window's top
}

// SSIM of one window of `size` at `corner`, from the window's own luma statistics.
double WindowSsim(const QImage& a, const QImage& b, QPoint corner, QSize size) {
    double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
    for (int y = corner.y(); y < corner.y() + size.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = corner.x(); x < corner.x() + size.width(); ++x) {
            const double va = Luma1000(p[x]) / 1e3, vb = Luma1000(q[x]) / 1e3;
            sumA += va, sumB += vb;
            sumAA += va * va, sumBB += vb * vb, sumAB += va * vb;
        }
    }
    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double c2 = (0.03 * 255) * (0.03 * 255);
    const double n = double(size.width()) * size.height();
    const double meanA = sumA / n, meanB = sumB / n;
    const double varA = sumAA / n - meanA * meanA, varB = sumBB / n - meanB * meanB;
    const double covariance = sumAB / n - meanA * meanB;
    return (2 * meanA * meanB + c1) * (2 * covariance + c2) /
           ((meanA * meanA + meanB * meanB + c1) * (varA + varB + c2));
}

// A picture narrower or lower than a window: its windows are cut to the picture's width or
// height (one window for a picture smaller than 8x8) and still start every 4 pixels along
// the other side.
double SsimOfSmallPicture(const QImage& a, const QImage& b) {
    const QSize window(std::min(kWindow, a.width()), std::min(kWindow, a.height()));
    double total = 0;
    qint64 windows = 0;
    for (int y = 0; y + window.height() <= a.height(); y += kStride) {
        for (int x = 0; x + window.width() <= a.width(); x += kStride) {
            total += WindowSsim(a, b, QPoint(x, y), window);
            ++windows;
        }
    }
    return total / static_cast<double>(windows);
}

} // namespace

namespace {

FidelitySums SumsOfRows(const QImage& a, const QImage& b, int firstRow, int endRow,
                        const LumaBlockSums* aBlocks, int aTop) {
    FidelitySums sums;
    if (!Comparable(a, b)) {
        return sums;
    }
    endRow = std::min(endRow, a.height());
    sums.samples = 3 * static_cast<qint64>(a.width()) * std::max(0, endRow - firstRow);
    const int counted = AddSsimOfRows(a, b, firstRow, endRow, sums, aBlocks, aTop);
    sums.squaredError += SquaredErrorOfRows(a, b, std::max(firstRow, counted), endRow);
    return sums;
}

} // namespace

FidelitySums FidelityOfRows(const QImage& a, const QImage& b, int firstRow, int endRow) {
    return SumsOfRows(a, b, firstRow, endRow, nullptr, 0);
}

FidelitySums FidelityOfRows(const QImage& a, const QImage& b, int firstRow, int endRow,
                            const LumaBlockSums& aBlocks, int aTop) {
    return SumsOfRows(a, b, firstRow, endRow, &aBlocks, aTop);
}

LumaBlockSums LumaBlockLayout(const QSize& picture) {
    LumaBlockSums sums;
    sums.blocksAcross = picture.width() / kStride;
    const size_t blocks = size_t(sums.blocksAcross) * size_t(picture.height() / kStride);
    sums.sum.resize(blocks);
    sums.squares.resize(blocks);
    return sums;
}

void ComputeLumaBlockRows(const QImage& picture, int firstBlockRow, int endBlockRow,
                          LumaBlockSums& sums) {
    const int width = sums.blocksAcross * kStride;
    ColumnSums columns;
    columns.a.resize(size_t(width));
    columns.aa.resize(size_t(width));
    endBlockRow = std::min(endBlockRow, picture.height() / kStride);
    for (int row = firstBlockRow; row < endBlockRow; ++row) {
        for (int r = 0; r < kStride; ++r) {
            AddPictureColumnSums(
                reinterpret_cast<const QRgb*>(picture.constScanLine(row * kStride + r)), width,
                r == 0, columns);
        }
        const size_t first = size_t(row) * size_t(sums.blocksAcross);
        for (size_t k = 0; k < size_t(sums.blocksAcross); ++k) {
            sums.sum[first + k] = BlockSum(columns.a, k);
            sums.squares[first + k] = BlockSum(columns.aa, k);
        }
    }
}

namespace {

// The sums of the whole pictures, in parallel over bands of rows.
FidelitySums SumOverBands(const QImage& a, const QImage& b) {
    std::vector<int> starts;
    for (int y = 0; y < a.height(); y += kFidelityBandRows) {
        starts.push_back(y);
    }
    const std::vector<FidelitySums> parts =
        QtConcurrent::blockingMapped<std::vector<FidelitySums>>(starts, [&](int first) {
            return FidelityOfRows(a, b, first, std::min(a.height(), first + kFidelityBandRows));
        });
    return std::accumulate(parts.begin(), parts.end(), FidelitySums{});
}

} // namespace

double FidelitySums::Psnr() const {
    if (samples == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (squaredError == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double meanSquaredError =
        static_cast<double>(squaredError) / static_cast<double>(samples);
    return 10.0 * std::log10(255.0 * 255.0 / meanSquaredError);
}

double FidelitySums::Ssim() const {
    return ssimWindows == 0 ? std::numeric_limits<double>::quiet_NaN()
                            : ssimTotal / static_cast<double>(ssimWindows);
}

double Psnr(const QImage& a, const QImage& b) {
    return Comparable(a, b) ? SumOverBands(a, b).Psnr() : std::numeric_limits<double>::quiet_NaN();
}

double Ssim(const QImage& a, const QImage& b) {
    if (!Comparable(a, b)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (a.width() < kWindow || a.height() < kWindow) {
        return SsimOfSmallPicture(a, b);
    }
    return SumOverBands(a, b).Ssim();
}

QImage AmplifiedDifference(const QImage& a, const QImage& b, int gain) {
    if (!Comparable(a, b)) {
        return {};
    }
    QImage difference(a.size(), QImage::Format_RGB32);
    auto amplified = [gain](int x, int y) { return std::min(255, std::abs(x - y) * gain); };
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(difference.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            out[x] = qRgb(amplified(qRed(p[x]), qRed(q[x])), amplified(qGreen(p[x]), qGreen(q[x])),
                          amplified(qBlue(p[x]), qBlue(q[x])));
        }
    }
    return difference;
}
