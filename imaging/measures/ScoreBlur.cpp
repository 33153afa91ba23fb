#include "ScoreBlur.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

// The recursions are chains of fused multiply-adds: on processors that have them, in hardware
// (each function's body is built twice, and the processor chooses).
#if defined(__x86_64__)
#define BLUR_FUSED __attribute__((target("avx2,fma")))
#define BLUR_INLINE inline __attribute__((always_inline))
static bool HasFusedMultiplyAdd() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#else
#define BLUR_FUSED
#define BLUR_INLINE inline
static bool HasFusedMultiplyAdd() {
    return false;
}
#endif

namespace {

// The window's radius, round(3.2795 sigma + 0.2546) = 5, where every cosine is zero.
constexpr int kWindow = kBlurReach + 1;

// The taps from the centre out, for sigma 1.5: three cosines, of frequencies k pi / (2 * 5) for
// k = 1, 3, 5, weighted so that they sum to 1 and have the Gaussian's variance.
constexpr double kFromCentre[kBlurReach + 1] = {0.26462110548819856, 0.21292859201042222,
                                                0.1093353727774603, 0.03601111465836436,
                                                0.009414367809653691};

// A cosine's recursion: y[n] = gain * (x[n - 6] + x[n + 4]) + twiceCos * y[n - 1] - y[n - 2]
// sums its taps over the window around n. Along a row, four outputs are made at once from the
// two before them: lane i from the four inputs' sums with `fromInput[i - j]`, and from y[n - 2]
// and y[n - 1] with `fromBeforeLast[i]` and `fromLast[i]`.
struct Cosine {
    float gain, twiceCos;
    float fromInput[4], fromBeforeLast[4], fromLast[4];
};

std::array<Cosine, 3> MakeCosines() {
    double frequency[3];
    for (int k = 0; k < 3; ++k) {
        frequency[k] = (2 * k + 1) * std::numbers::pi / (2.0 * kWindow);
    }
    // The three cosines' weights, from the first three taps (the other two follow).
    double system[3][4];
    for (int m = 0; m < 3; ++m) {
        for (int k = 0; k < 3; ++k) {
            system[m][k] = std::cos(frequency[k] * m);
        }
        system[m][3] = kFromCentre[m];
    }
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            if (row != col) {
                const double factor = system[row][col] / system[col][col];
                for (int j = 0; j < 4; ++j) {
                    system[row][j] -= factor * system[col][j];
                }
            }
        }
    }
    std::array<Cosine, 3> cosines{};
    for (int k = 0; k < 3; ++k) {
        // A new sample enters the window at its far end, where the cosine is at its last tap.
        const double gain = system[k][3] / system[k][k] * std::cos(frequency[k] * (kWindow - 1));
        const double c = 2.0 * std::cos(frequency[k]);
        // y[n+i] expanded over the block: the powers of c that carry y[n-1] and y[n-2] on.
        const double carry[4] = {1, c, c * c - 1, c * c * c - 2 * c};
        Cosine& cosine = cosines[size_t(k)];
        cosine.gain = float(gain);
        cosine.twiceCos = float(c);
        for (int i = 0; i < 4; ++i) {
            cosine.fromInput[i] = float(gain * carry[i]);
            cosine.fromBeforeLast[i] = float(-carry[i]);
            cosine.fromLast[i] = float(i < 3 ? carry[i + 1] : c * carry[3] - carry[2]);
        }
    }
    return cosines;
}

const std::array<Cosine, 3>& Cosines() {
    static const std::array<Cosine, 3> cosines = MakeCosines();
    return cosines;
}

// Blurs P rows side by side, so that their recursions (each a chain of dependent steps) overlap.
template <int P>
BLUR_INLINE void BlurAcrossBody(const float* const* in, int width, float* const* out) {
    const std::array<Cosine, 3>& cosines = Cosines();
    float last[P][3] = {}, beforeLast[P][3] = {};
    // One output from the two before it.
    const auto single = [&](int n) __attribute__((always_inline)) {
        for (int p = 0; p < P; ++p) {
            const int leaving = n - kWindow - 1, entering = n + kWindow - 1;
            const float sum = (leaving >= 0 ? in[p][leaving] : 0.0f) +
                              (entering < width ? in[p][entering] : 0.0f);
            float y[3];
            for (int k = 0; k < 3; ++k) {
                const Cosine& c = cosines[size_t(k)];
                y[k] = std::fma(c.fromLast[0], last[p][k], sum * c.gain - beforeLast[p][k]);
                beforeLast[p][k] = last[p][k];
                last[p][k] = y[k];
            }
            if (n >= 0) {
                out[p][n] = y[0] + (y[1] + y[2]);
            }
        }
    };
    int n = 1 - kWindow;
    // Outputs up to the first multiple of four whose window starts inside the row alone.
    constexpr int kFirstBlock = (kWindow + 1 + 3) / 4 * 4;
    for (; n < std::min(kFirstBlock, width); ++n) {
        single(n);
    }
    // Blocks of four whose windows lie inside the row.
    for (; n + 3 < width - kWindow + 1; n += 4) {
        for (int p = 0; p < P; ++p) {
            float sum[4];
            for (int i = 0; i < 4; ++i) {
                sum[i] = in[p][n + i - kWindow - 1] + in[p][n + i + kWindow - 1];
            }
            float y[3][4];
            for (int k = 0; k < 3; ++k) {
                const Cosine& c = cosines[size_t(k)];
                for (int i = 0; i < 4; ++i) {
                    float v = sum[0] * c.fromInput[i];
                    for (int j = 1; j <= i; ++j) {
                        v = std::fma(c.fromInput[i - j], sum[j], v);
                    }
                    v = std::fma(c.fromBeforeLast[i], beforeLast[p][k], v);
                    y[k][i] = std::fma(c.fromLast[i], last[p][k], v);
                }
                beforeLast[p][k] = y[k][2];
                last[p][k] = y[k][3];
            }
            for (int i = 0; i < 4; ++i) {
                out[p][n + i] = y[0][i] + (y[1][i] + y[2][i]);
            }
        }
    }
    for (; n < width; ++n) {
        single(n);
    }
}

// The step of a row of columns [from, to): each cosine's last two outputs (`last`, `before`),
// one row of each, in and out. The constants and rows are named apart, so that the loop is
// made in vector lanes.
template <bool kOut>
BLUR_INLINE void StepColumns(const std::array<Cosine, 3>& cosines, const float* __restrict sum,
                             float* __restrict last0, float* __restrict before0,
                             float* __restrict last1, float* __restrict before1,
                             float* __restrict last2, float* __restrict before2,
                             float* __restrict out, int from, int to) {
    const float g0 = cosines[0].gain, c0 = cosines[0].twiceCos;
    const float g1 = cosines[1].gain, c1 = cosines[1].twiceCos;
    const float g2 = cosines[2].gain, c2 = cosines[2].twiceCos;
    for (int x = from; x < to; ++x) {
        const float s = sum[x];
        const float y0 = std::fma(g0, s, std::fma(c0, last0[x], -before0[x]));
        const float y1 = std::fma(g1, s, std::fma(c1, last1[x], -before1[x]));
        const float y2 = std::fma(g2, s, std::fma(c2, last2[x], -before2[x]));
        before0[x] = last0[x];
        before1[x] = last1[x];
        before2[x] = last2[x];
        last0[x] = y0;
        last1[x] = y1;
        last2[x] = y2;
        if constexpr (kOut) {
            out[x] = y0 + (y1 + y2);
        }
    }
}

BLUR_INLINE void StepBody(float* state, float* sum, size_t w, const float* leaving,
                          const float* entering, int from, int to, float* out) {
    const std::array<Cosine, 3>& cosines = Cosines();
    // The rows' sum: a single row where the other lies outside the picture.
    if (leaving && entering) {
        const float* __restrict up = leaving;
        const float* __restrict down = entering;
        float* __restrict both = sum;
        for (int x = from; x < to; ++x) {
            both[x] = up[x] + down[x];
        }
    } else {
        const float* one = leaving ? leaving : entering;
        for (int x = from; x < to; ++x) {
            sum[x] = one ? one[x] : 0.0f;
        }
    }
    float* s[6];
    for (size_t i = 0; i < 6; ++i) {
        s[i] = state + i * w;
    }
    if (out) {
        StepColumns<true>(cosines, sum, s[0], s[1], s[2], s[3], s[4], s[5], out, from, to);
    } else {
        StepColumns<false>(cosines, sum, s[0], s[1], s[2], s[3], s[4], s[5], nullptr, from, to);
    }
}

// The rows three at a time, then the two or one left.
BLUR_INLINE void BlurAcrossRows(const float* const* in, int count, int width, float* const* out) {
    int i = 0;
    for (; i + 3 <= count; i += 3) {
        BlurAcrossBody<3>(in + i, width, out + i);
    }
    for (; i + 2 <= count; i += 2) {
        BlurAcrossBody<2>(in + i, width, out + i);
    }
    if (i < count) {
        BlurAcrossBody<1>(in + i, width, out + i);
    }
}
BLUR_FUSED void BlurAcrossFused(const float* const* in, int count, int width, float* const* out) {
    BlurAcrossRows(in, count, width, out);
}
BLUR_FUSED void StepFused(float* state, float* sum, size_t w, const float* leaving,
                          const float* entering, int from, int to, float* out) {
    StepBody(state, sum, w, leaving, entering, from, to, out);
}

} // namespace

void BlurAcross(const float* const* in, int count, int width, float* const* out) {
    if (HasFusedMultiplyAdd()) {
        BlurAcrossFused(in, count, width, out);
    } else {
        BlurAcrossRows(in, count, width, out);
    }
}

BlurDown::BlurDown(int width)
    : stride_(size_t(width + kBlurDownColumns - 1) / kBlurDownColumns * kBlurDownColumns),
      storage_(stride_ * 7 + kBlurDownColumns, 0.0f) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    const size_t line = kBlurDownColumns * sizeof(float);
    state_ = storage_.data() + (line - address % line) % line / sizeof(float);
    sum_ = state_ + 6 * stride_;
}

void BlurDown::Step(const float* leaving, const float* entering, int from, int to, float* out) {
    if (HasFusedMultiplyAdd()) {
        StepFused(state_, sum_, stride_, leaving, entering, from, to, out);
    } else {
        StepBody(state_, sum_, stride_, leaving, entering, from, to, out);
    }
}
