/*
 * Compares two RGB32 pictures by PSNR and SSIM, and draws their difference. Psnr, Ssim and
 * CompareFidelity check the pair with Comparable and then share SumOverBands, which splits the
 * rows into bands, has FidelityOfRows sum each through a FidelityStream, and adds the parts up.
 * Pictures under 8 pixels on a side have no full SSIM window, so their SSIM is worked out
 * directly, window by window. A pair that cannot be compared gives NaN, empty sums or a null
 * image, depending on the function.
 */
#include "Fidelity.h"

#include "FidelityKernels.h"
#include "FidelityStream.h"

#include "WorkerPools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr int kSsimWindow = 8;
// Windows start one block apart, which is half their width, so neighbouring windows overlap.
constexpr int kStride = kLumaBlock;

// The format must be exactly RGB32 because the rows are read as QRgb; even ARGB32 is refused. A
// null `b` fails on its size.
bool Comparable(const QImage& a, const QImage& b) {
    return !a.isNull() && a.size() == b.size() && a.format() == QImage::Format_RGB32 &&
           b.format() == QImage::Format_RGB32;
}

// Luma in 0..255 as integers scaled by 1000, which keeps the sums exact in 64 bits.
inline qint64 Luma1000(QRgb p) {
    // The weights add up to 1000, so white gives 255000.
    return 299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p);
}

// SSIM of one SSIM window of `size` at `corner`, from its own luma statistics.
double SsimOfWindow(const QImage& a, const QImage& b, QPoint corner, QSize size) {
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
    // The constants keep the division defined for flat windows: for two black ones all statistics
    // are 0, and the result is c1 * c2 / (c1 * c2) = 1.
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
    // A 5x20 picture gets 5x8 windows at rows 0, 4, 8 and 12 and only at column 0. The window
    // never exceeds the picture, so there is at least one and the final division is by a positive
    // count.
    const QSize window(std::min(kSsimWindow, a.width()), std::min(kSsimWindow, a.height()));
    double total = 0;
    qint64 windows = 0;
    for (int y = 0; y + window.height() <= a.height(); y += kStride) {
        for (int x = 0; x + window.width() <= a.width(); x += kStride) {
            total += SsimOfWindow(a, b, QPoint(x, y), window);
            ++windows;
        }
    }
    return total / static_cast<double>(windows);
}

} // namespace

FidelitySums FidelityOfRows(const QImage& a, const QImage& b, int firstRow, int endRow) {
    if (!Comparable(a, b)) {
        return {};
    }
    FidelityStream stream(a, firstRow, endRow, endRow - firstRow);
    // The rows of `b` go in from top to bottom. RowsEnd can lie past endRow, since windows that
    // start in the range read up to 7 rows below it.
    for (int y = firstRow; y < stream.RowsEnd(); ++y) {
        stream.Add(y, reinterpret_cast<const QRgb*>(b.constScanLine(y)));
    }
    return stream.Finish().front();
}

namespace {

// The sums of the whole pictures, in parallel over bands of rows.
FidelitySums SumOverBands(const QImage& a, const QImage& b, QThreadPool& pool) {
    std::vector<int> starts;
    // A window that crosses into the next band belongs to the band holding its top row, so it is
    // counted once. FidelityOfRows needs starts that are multiples of 4, so kFidelityBandRows has
    // to be one too.
    for (int y = 0; y < a.height(); y += kFidelityBandRows) {
        starts.push_back(y);
    }
    std::vector<FidelitySums> parts(starts.size());
    ParallelFor(
        int(starts.size()),
        [&](int i) {
            const int first = starts[size_t(i)];
            // Each item writes only its own element, so no lock is needed.
            parts[size_t(i)] =
                FidelityOfRows(a, b, first, std::min(a.height(), first + kFidelityBandRows));
        },
        pool);
    // Adding up in band order after the parallel part makes the total independent of which thread
    // finished first.
    return std::accumulate(parts.begin(), parts.end(), FidelitySums{});
}

} // namespace

double Psnr(const QImage& a, const QImage& b, QThreadPool& pool) {
    return Comparable(a, b) ? SumOverBands(a, b, pool).Psnr()
                            : std::numeric_limits<double>::quiet_NaN();
}

double Ssim(const QImage& a, const QImage& b, QThreadPool& pool) {
    if (!Comparable(a, b)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // One short side is enough to leave no room for a full 8x8 window, so a 5x2000 picture takes
    // this path too.
    if (a.width() < kSsimWindow || a.height() < kSsimWindow) {
        return SsimOfSmallPicture(a, b);
    }
    return SumOverBands(a, b, pool).Ssim();
}

FidelityFigures CompareFidelity(const QImage& a, const QImage& b, QThreadPool& pool) {
    if (!Comparable(a, b)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    if (a.width() < kSsimWindow || a.height() < kSsimWindow) {
        // PSNR needs no windows, so it still comes from the bands; only the SSIM takes the direct
        // route.
        return {Psnr(a, b, pool), SsimOfSmallPicture(a, b)};
    }
    const FidelitySums sums = SumOverBands(a, b, pool);
    return {sums.Psnr(), sums.Ssim()};
}

// Runs on the calling thread alone, taking no pool.
QImage AmplifiedDifference(const QImage& a, const QImage& b, int gain) {
    if (!Comparable(a, b)) {
        return {};
    }
    QImage difference(a.size(), QImage::Format_RGB32);
    // With a gain of 8, samples 100 and 90 give 80, while 200 and 100 give 800, cut to 255. Only
    // the top is clipped, so the gain must not be negative.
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
