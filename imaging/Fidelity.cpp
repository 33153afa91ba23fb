#include "Fidelity.h"

#include <QtConcurrent>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr int kWindow = 8;
constexpr int kStride = 4;
constexpr int kRowsPerBand = 64; // a multiple of kStride

bool Comparable(const QImage& a, const QImage& b) {
    return !a.isNull() && a.size() == b.size() && a.format() == QImage::Format_RGB32 &&
           b.format() == QImage::Format_RGB32;
}

// Runs `band(first, end)` over bands of rows in parallel and adds up what they return.
template <typename Result, typename Band>
Result SumOverBands(int rows, int rowsPerBand, Band band) {
    std::vector<int> starts;
    for (int y = 0; y < rows; y += rowsPerBand) {
        starts.push_back(y);
    }
    const std::vector<Result> parts = QtConcurrent::blockingMapped<std::vector<Result>>(
        starts, [&](int first) { return band(first, std::min(rows, first + rowsPerBand)); });
    return std::accumulate(parts.begin(), parts.end(), Result{});
}

// Luma in 0..255 as integers scaled by 1000, which keeps the sums exact in 64 bits.
inline int Luma1000(QRgb p) { return 299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p); }

struct SsimSum {
    double total = 0;
    qint64 windows = 0;
    SsimSum operator+(const SsimSum& other) const {
        return {total + other.total, windows + other.windows};
    }
};

} // namespace

double Psnr(const QImage& a, const QImage& b) {
    if (!Comparable(a, b)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const int width = a.width();
    const quint64 squaredError =
        SumOverBands<quint64>(a.height(), kRowsPerBand, [&](int first, int end) {
            quint64 sum = 0;
            for (int y = first; y < end; ++y) {
                const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
                const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
                for (int x = 0; x < width; ++x) {
                    const int dr = qRed(p[x]) - qRed(q[x]);
                    const int dg = qGreen(p[x]) - qGreen(q[x]);
                    const int db = qBlue(p[x]) - qBlue(q[x]);
                    sum += dr * dr + dg * dg + db * db;
                }
            }
            return sum;
        });
    if (squaredError == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double meanSquaredError =
        static_cast<double>(squaredError) / (3.0 * width * static_cast<double>(a.height()));
    return 10.0 * std::log10(255.0 * 255.0 / meanSquaredError);
}

double Ssim(const QImage& a, const QImage& b) {
    if (!Comparable(a, b) || a.width() < kWindow || a.height() < kWindow) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const int width = a.width();
    const int height = a.height();
    const double c1 = (0.01 * 255) * (0.01 * 255);
    const double c2 = (0.03 * 255) * (0.03 * 255);
    // Each band covers the windows whose top row lies in it.
    const SsimSum sum = SumOverBands<SsimSum>(height - kWindow + 1, kRowsPerBand, [&](int first, int end) {
        SsimSum part;
        std::vector<int> lumaA(static_cast<size_t>(width) * kWindow);
        std::vector<int> lumaB(lumaA.size());
        for (int top = (first + kStride - 1) / kStride * kStride; top < end; top += kStride) {
            for (int row = 0; row < kWindow; ++row) {
                const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(top + row));
                const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(top + row));
                for (int x = 0; x < width; ++x) {
                    lumaA[row * width + x] = Luma1000(p[x]);
                    lumaB[row * width + x] = Luma1000(q[x]);
                }
            }
            for (int left = 0; left + kWindow <= width; left += kStride) {
                double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
                for (int row = 0; row < kWindow; ++row) {
                    for (int x = left; x < left + kWindow; ++x) {
                        const double va = lumaA[row * width + x] / 1000.0;
                        const double vb = lumaB[row * width + x] / 1000.0;
                        sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
                    }
                }
                constexpr double n = kWindow * kWindow;
                const double meanA = sa / n, meanB = sb / n;
                const double varA = saa / n - meanA * meanA;
                const double varB = sbb / n - meanB * meanB;
                const double covariance = sab / n - meanA * meanB;
                part.total += (2 * meanA * meanB + c1) * (2 * covariance + c2) /
                              ((meanA * meanA + meanB * meanB + c1) * (varA + varB + c2));
                ++part.windows;
            }
        }
        return part;
    });
    return sum.total / static_cast<double>(sum.windows);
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
