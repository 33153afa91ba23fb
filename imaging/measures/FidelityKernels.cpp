#include "FidelityKernels.h"

#include <immintrin.h>

#include <cstring>

void BlockRowSums::Resize(size_t blocks) {
    for (std::vector<double>* sums : {&a, &b, &aa, &bb, &ab}) {
        sums->resize(blocks);
    }
}

namespace {

// Four pixels and their channels in the compiler's vector extensions, which the compiler maps
// onto whatever vector unit the CPU has.
using Pixels4 = quint32 __attribute__((vector_size(16)));
using Ints4 = qint32 __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));

struct Channels4 {
    Ints4 r, g, b;
};

inline Channels4 Load4(const QRgb* pixels) {
    Pixels4 p;
    std::memcpy(&p, pixels, sizeof p);
    return {Ints4((p >> 16) & 255), Ints4((p >> 8) & 255), Ints4(p & 255)};
}

inline Ints4 Luma4(const Channels4& c) {
    return 299 * c.r + 587 * c.g + 114 * c.b;
}

// Four-double vectors go by reference: passed by value, their layout would depend on the CPU.
inline double Total(const Doubles4& v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// Blocks [first, end) of a row.
quint64 SumBlocksPortable(const QRgb* const a[kLumaBlock], const QRgb* const b[kLumaBlock],
                          int first, int end, bool pictureToo, int errorRows, BlockRowSums& out) {
    quint64 squaredError = 0;
    for (int k = first; k < end; ++k) {
        Doubles4 sa{}, sb{}, saa{}, sbb{}, sab{};
        Ints4 error{}; // at most 16 * 3 * 255^2
        for (int r = 0; r < kLumaBlock; ++r) {
            const Channels4 ca = Load4(a[r] + kLumaBlock * k), cb = Load4(b[r] + kLumaBlock * k);
            const Doubles4 va = __builtin_convertvector(Luma4(ca), Doubles4);
            const Doubles4 vb = __builtin_convertvector(Luma4(cb), Doubles4);
            sb += vb, sbb += vb * vb, sab += va * vb;
            if (pictureToo) {
                sa += va, saa += va * va;
            }
            if (r < errorRows) {
                const Ints4 dr = ca.r - cb.r, dg = ca.g - cb.g, db = ca.b - cb.b;
                error += dr * dr + dg * dg + db * db;
            }
        }
        const auto at = size_t(k);
        out.b[at] = Total(sb), out.bb[at] = Total(sbb), out.ab[at] = Total(sab);
        if (pictureToo) {
            out.a[at] = Total(sa), out.aa[at] = Total(saa);
        }
        squaredError += quint32(error[0] + error[1] + error[2] + error[3]);
    }
    return squaredError;
}

// AVX2: two blocks (8 pixels a row) at a time. Each pixel's bytes B, G, R, X widen to 16 bits
// and one multiply-add against (114, 587, 299, 0) gives its luma in two halves; the squared
// error is a multiply-add of the differences with themselves.
__attribute__((target("avx2,fma"))) inline __m256i Luma8(__m256i low, __m256i high) {
    const __m256i weights =
        _mm256_setr_epi16(114, 587, 299, 0, 114, 587, 299, 0, 114, 587, 299, 0, 114, 587, 299, 0);
    // Per 128-bit lane: low holds pixels 0-1, high 2-3, so the pairwise sums come in order.
    return _mm256_hadd_epi32(_mm256_madd_epi16(low, weights), _mm256_madd_epi16(high, weights));
}

// Both blocks' totals of their four lanes, to out[0] and out[1].
__attribute__((target("avx2,fma"))) inline void StoreTotals(__m256d first, __m256d second,
                                                            double* out) {
    const __m256d pairs = _mm256_hadd_pd(first, second);
    _mm_storeu_pd(out, _mm_add_pd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1)));
}

__attribute__((target("avx2,fma"))) quint64 SumBlockRowAvx2(const QRgb* const a[kLumaBlock],
                                                            const QRgb* const b[kLumaBlock],
                                                            int blocks, bool pictureToo,
                                                            int errorRows, BlockRowSums& out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    quint64 squaredError = 0;
    int k = 0;
    for (; k + 2 <= blocks; k += 2) {
        __m256d sa[2], sb[2], saa[2], sbb[2], sab[2];
        for (int i = 0; i < 2; ++i) {
            sa[i] = sb[i] = saa[i] = sbb[i] = sab[i] = _mm256_setzero_pd();
        }
        __m256i error = zero; // per lane at most 4 rows * 4 * 255^2
        for (int r = 0; r < kLumaBlock; ++r) {
            const __m256i pa = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[r] + kLumaBlock * k)),
                colour);
            const __m256i pb = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b[r] + kLumaBlock * k)),
                colour);
            const __m256i aLow = _mm256_unpacklo_epi8(pa, zero),
                          aHigh = _mm256_unpackhi_epi8(pa, zero);
            const __m256i bLow = _mm256_unpacklo_epi8(pb, zero),
                          bHigh = _mm256_unpackhi_epi8(pb, zero);
            const __m256i la = Luma8(aLow, aHigh), lb = Luma8(bLow, bHigh);
            const __m256d va[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(la)),
                                   _mm256_cvtepi32_pd(_mm256_extracti128_si256(la, 1))};
            const __m256d vb[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(lb)),
                                   _mm256_cvtepi32_pd(_mm256_extracti128_si256(lb, 1))};
            for (int i = 0; i < 2; ++i) { // products are exact, so fused or not makes no odds
                sb[i] = _mm256_add_pd(sb[i], vb[i]);
                sbb[i] = _mm256_fmadd_pd(vb[i], vb[i], sbb[i]);
                sab[i] = _mm256_fmadd_pd(va[i], vb[i], sab[i]);
                if (pictureToo) {
                    sa[i] = _mm256_add_pd(sa[i], va[i]);
                    saa[i] = _mm256_fmadd_pd(va[i], va[i], saa[i]);
                }
            }
            if (r < errorRows) {
                const __m256i dLow = _mm256_sub_epi16(aLow, bLow);
                const __m256i dHigh = _mm256_sub_epi16(aHigh, bHigh);
                error = _mm256_add_epi32(error, _mm256_add_epi32(_mm256_madd_epi16(dLow, dLow),
                                                                 _mm256_madd_epi16(dHigh, dHigh)));
            }
        }
        const auto at = size_t(k);
        StoreTotals(sb[0], sb[1], out.b.data() + at);
        StoreTotals(sbb[0], sbb[1], out.bb.data() + at);
        StoreTotals(sab[0], sab[1], out.ab.data() + at);
        if (pictureToo) {
            StoreTotals(sa[0], sa[1], out.a.data() + at);
            StoreTotals(saa[0], saa[1], out.aa.data() + at);
        }
        const __m128i half =
            _mm_add_epi32(_mm256_castsi256_si128(error), _mm256_extracti128_si256(error, 1));
        const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
        squaredError += quint32(_mm_cvtsi128_si32(quarter)) +
                        quint32(_mm_cvtsi128_si32(_mm_srli_si128(quarter, 4)));
    }
    return squaredError + SumBlocksPortable(a, b, k, blocks, pictureToo, errorRows, out);
}

} // namespace

// Squared error of pixels [0, width) of a row.
KERNEL_CLONES quint64 SquaredErrorOfRow(const QRgb* p, const QRgb* q, int width) {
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

quint64 SumBlockRowPortable(const QRgb* const a[kLumaBlock], const QRgb* const b[kLumaBlock],
                            int blocks, bool pictureToo, int errorRows, BlockRowSums& out) {
    return SumBlocksPortable(a, b, 0, blocks, pictureToo, errorRows, out);
}

quint64 SumBlockRow(const QRgb* const a[kLumaBlock], const QRgb* const b[kLumaBlock], int blocks,
                    bool pictureToo, int errorRows, BlockRowSums& out) {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2 ? SumBlockRowAvx2(a, b, blocks, pictureToo, errorRows, out)
                : SumBlockRowPortable(a, b, blocks, pictureToo, errorRows, out);
}

// The SSIM of each window on top of the blocks of `upper` and `lower`: with S the sums of luma
// scaled by 1000 over the n samples of a window, the means are S / (1000 n) and the variances
// (n Saa - Sa^2) / (1000 n)^2. Scaling the formula's numerator and denominator by (1000 n)^2
// each leaves whole numbers that doubles hold exactly (all under 2^50), and one division.
KERNEL_CLONES void SsimWindowsOfBlockRow(const BlockRowSums& upper, const BlockRowSums& lower,
                                         int windows, double* __restrict ssim) {
    constexpr double n = 4 * kLumaBlock * kLumaBlock;
    constexpr double scale = 1e6 * n * n;
    constexpr double c1 = (0.01 * 255) * (0.01 * 255) * scale;
    constexpr double c2 = (0.03 * 255) * (0.03 * 255) * scale;
    const double* __restrict ua = upper.a.data(), * __restrict la = lower.a.data();
    const double* __restrict ub = upper.b.data(), * __restrict lb = lower.b.data();
    const double* __restrict uaa = upper.aa.data(), * __restrict laa = lower.aa.data();
    const double* __restrict ubb = upper.bb.data(), * __restrict lbb = lower.bb.data();
    const double* __restrict uab = upper.ab.data(), * __restrict lab = lower.ab.data();
    for (int x = 0; x < windows; ++x) {
        const double a = (ua[x] + ua[x + 1]) + (la[x] + la[x + 1]);
        const double b = (ub[x] + ub[x + 1]) + (lb[x] + lb[x + 1]);
        const double varianceA = n * ((uaa[x] + uaa[x + 1]) + (laa[x] + laa[x + 1])) - a * a;
        const double varianceB = n * ((ubb[x] + ubb[x + 1]) + (lbb[x] + lbb[x + 1])) - b * b;
        const double covariance = n * ((uab[x] + uab[x + 1]) + (lab[x] + lab[x + 1])) - a * b;
        ssim[x] = (2 * (a * b) + c1) * (2 * covariance + c2) /
                  ((a * a + b * b + c1) * (varianceA + varianceB + c2));
    }
}

KERNEL_CLONES void SumPictureBlockRow(const QRgb* const p[kLumaBlock], int blocks, double* sum,
                                      double* squares) {
    for (int k = 0; k < blocks; ++k) {
        Doubles4 a{}, aa{};
        for (int r = 0; r < kLumaBlock; ++r) {
            const Doubles4 va =
                __builtin_convertvector(Luma4(Load4(p[r] + kLumaBlock * k)), Doubles4);
            a += va, aa += va * va;
        }
        sum[k] = Total(a), squares[k] = Total(aa);
    }
}
