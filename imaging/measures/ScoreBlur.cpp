#include "ScoreBlur.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

// The recursions are chains of fused multiply-adds: on processors that have them, in hardware
// (each function's body is built twice, and the processor chooses).
#if defined(__x86_64__)
#include <immintrin.h>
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

// A row's recursions along it: each cosine's last two outputs.
struct AcrossState {
    float last[3] = {}, beforeLast[3] = {};
};

// The window of the first block of four that lies inside the row alone starts at this output.
constexpr int kFirstBlock = (kWindow + 1 + 3) / 4 * 4;
// Whether the block of four outputs from n lies inside the row with its windows.
constexpr bool BlockInside(int n, int width) {
    return n + 3 < width - kWindow + 1;
}

// One output from the two before it.
BLUR_INLINE void AcrossSingle(const float* in, int width, int n, AcrossState& state, float* out) {
    const std::array<Cosine, 3>& cosines = Cosines();
    const int leaving = n - kWindow - 1, entering = n + kWindow - 1;
    const float sum =
        (leaving >= 0 ? in[leaving] : 0.0f) + (entering < width ? in[entering] : 0.0f);
    float y[3];
    for (int k = 0; k < 3; ++k) {
        const Cosine& c = cosines[size_t(k)];
        y[k] = std::fma(c.fromLast[0], state.last[k], sum * c.gain - state.beforeLast[k]);
        state.beforeLast[k] = state.last[k];
        state.last[k] = y[k];
    }
    if (n >= 0) {
        out[n] = y[0] + (y[1] + y[2]);
    }
}

// Four outputs from n, whose windows lie inside the row, from the two before them.
BLUR_INLINE void AcrossBlock(const float* in, int n, AcrossState& state, float* out) {
    const std::array<Cosine, 3>& cosines = Cosines();
    float sum[4];
    for (int i = 0; i < 4; ++i) {
        sum[i] = in[n + i - kWindow - 1] + in[n + i + kWindow - 1];
    }
    float y[3][4];
    for (int k = 0; k < 3; ++k) {
        const Cosine& c = cosines[size_t(k)];
        for (int i = 0; i < 4; ++i) {
            float v = sum[0] * c.fromInput[i];
            for (int j = 1; j <= i; ++j) {
                v = std::fma(c.fromInput[i - j], sum[j], v);
            }
            v = std::fma(c.fromBeforeLast[i], state.beforeLast[k], v);
            y[k][i] = std::fma(c.fromLast[i], state.last[k], v);
        }
        state.beforeLast[k] = y[k][2];
        state.last[k] = y[k][3];
    }
    for (int i = 0; i < 4; ++i) {
        out[n + i] = y[0][i] + (y[1][i] + y[2][i]);
    }
}

BLUR_INLINE void BlurAcrossRow(const float* in, int width, float* out) {
    AcrossState state;
    int n = 1 - kWindow;
    for (; n < std::min(kFirstBlock, width); ++n) {
        AcrossSingle(in, width, n, state, out);
    }
    for (; BlockInside(n, width); n += 4) {
        AcrossBlock(in, n, state, out);
    }
    for (; n < width; ++n) {
        AcrossSingle(in, width, n, state, out);
    }
}

void BlurAcrossRows(const float* const* in, int count, int width, float* const* out) {
    for (int i = 0; i < count; ++i) {
        BlurAcrossRow(in[i], width, out[i]);
    }
}

#if defined(__x86_64__)
// Eight rows at once, a row in each vector lane. A lane's operations are those of
// AcrossBlock for its row, in the same order, so each row's outputs are the same to the bit
// as blurring it alone; the lanes only make eight of the recursions' chains at a time.
constexpr int kLanes = 8;

// Four floats of each of eight rows (row r in a[r]) as four vectors, vector i holding
// position i of every row; and back.
BLUR_FUSED BLUR_INLINE void RowsToLanes(const __m128 (&a)[kLanes], __m256 (&v)[4]) {
    const __m256 t0 = _mm256_set_m128(a[4], a[0]), t1 = _mm256_set_m128(a[5], a[1]);
    const __m256 t2 = _mm256_set_m128(a[6], a[2]), t3 = _mm256_set_m128(a[7], a[3]);
    const __m256 u0 = _mm256_unpacklo_ps(t0, t1), u1 = _mm256_unpackhi_ps(t0, t1);
    const __m256 u2 = _mm256_unpacklo_ps(t2, t3), u3 = _mm256_unpackhi_ps(t2, t3);
    v[0] = _mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(3, 2, 3, 2));
}
BLUR_FUSED BLUR_INLINE void LanesToRows(const __m256 (&v)[4], float* const* out, int n) {
    const __m256 u0 = _mm256_unpacklo_ps(v[0], v[1]), u1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 u2 = _mm256_unpacklo_ps(v[2], v[3]), u3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 w[4] = {_mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(3, 2, 3, 2))};
    for (int r = 0; r < 4; ++r) {
        _mm_storeu_ps(out[r] + n, _mm256_castps256_ps128(w[r]));
        _mm_storeu_ps(out[r + 4] + n, _mm256_extractf128_ps(w[r], 1));
    }
}

// Eight rows (a row may be given twice: both lanes write the same values).
BLUR_FUSED void BlurAcrossEight(const float* const* in, int width, float* const* out) {
    AcrossState state[kLanes];
    int n = 1 - kWindow;
    for (; n < std::min(kFirstBlock, width); ++n) {
        for (int r = 0; r < kLanes; ++r) {
            AcrossSingle(in[r], width, n, state[r], out[r]);
        }
    }
    if (BlockInside(n, width)) {
        const std::array<Cosine, 3>& cosines = Cosines();
        __m256 last[3], beforeLast[3];
        for (int k = 0; k < 3; ++k) {
            float l[kLanes], b[kLanes];
            for (int r = 0; r < kLanes; ++r) {
                l[r] = state[r].last[k];
                b[r] = state[r].beforeLast[k];
            }
            last[k] = _mm256_loadu_ps(l);
            beforeLast[k] = _mm256_loadu_ps(b);
        }
        for (; BlockInside(n, width); n += 4) {
            __m128 rows[kLanes];
            for (int r = 0; r < kLanes; ++r) {
                rows[r] = _mm_add_ps(_mm_loadu_ps(in[r] + n - kWindow - 1),
                                     _mm_loadu_ps(in[r] + n + kWindow - 1));
            }
            __m256 sum[4];
            RowsToLanes(rows, sum);
            __m256 y[3][4];
            for (int k = 0; k < 3; ++k) {
                const Cosine& c = cosines[size_t(k)];
                for (int i = 0; i < 4; ++i) {
                    __m256 v = _mm256_mul_ps(sum[0], _mm256_set1_ps(c.fromInput[i]));
                    for (int j = 1; j <= i; ++j) {
                        v = _mm256_fmadd_ps(_mm256_set1_ps(c.fromInput[i - j]), sum[j], v);
                    }
                    v = _mm256_fmadd_ps(_mm256_set1_ps(c.fromBeforeLast[i]), beforeLast[k], v);
                    y[k][i] = _mm256_fmadd_ps(_mm256_set1_ps(c.fromLast[i]), last[k], v);
                }
                beforeLast[k] = y[k][2];
                last[k] = y[k][3];
            }
            __m256 outputs[4];
            for (int i = 0; i < 4; ++i) {
                outputs[i] = _mm256_add_ps(y[0][i], _mm256_add_ps(y[1][i], y[2][i]));
            }
            LanesToRows(outputs, out, n);
        }
        for (int k = 0; k < 3; ++k) {
            float l[kLanes], b[kLanes];
            _mm256_storeu_ps(l, last[k]);
            _mm256_storeu_ps(b, beforeLast[k]);
            for (int r = 0; r < kLanes; ++r) {
                state[r].last[k] = l[r];
                state[r].beforeLast[k] = b[r];
            }
        }
    }
    for (; n < width; ++n) {
        for (int r = 0; r < kLanes; ++r) {
            AcrossSingle(in[r], width, n, state[r], out[r]);
        }
    }
}

// The rows eight at a time, the last group filled up with its last row again.
void BlurAcrossInLanes(const float* const* in, int count, int width, float* const* out) {
    for (int first = 0; first < count; first += kLanes) {
        const float* groupIn[kLanes];
        float* groupOut[kLanes];
        for (int r = 0; r < kLanes; ++r) {
            const int row = std::min(first + r, count - 1);
            groupIn[r] = in[row];
            groupOut[r] = out[row];
        }
        BlurAcrossEight(groupIn, width, groupOut);
    }
}
#endif

// The step of a row of columns [from, to), into `out` from column `from` on. Each cosine keeps its
// last two outputs in two rows, `older` (the output before last) and `newer`; the new output takes
// the older's place, so that the rows swap roles at every step. The rows entering and leaving are
// added as they are read (`Rows` of them lie inside the picture: both, one in `up`, or none). The
// constants and rows are named apart, so that the loop is made in vector lanes.
template <int Rows, bool kOut>
BLUR_INLINE void StepColumns(const std::array<Cosine, 3>& cosines, const float* __restrict up,
                             const float* __restrict down, const float* __restrict newer0,
                             float* __restrict older0, const float* __restrict newer1,
                             float* __restrict older1, const float* __restrict newer2,
                             float* __restrict older2, float* __restrict out, int from, int to) {
    const float g0 = cosines[0].gain, c0 = cosines[0].twiceCos;
    const float g1 = cosines[1].gain, c1 = cosines[1].twiceCos;
    const float g2 = cosines[2].gain, c2 = cosines[2].twiceCos;
    for (int x = from; x < to; ++x) {
        const float s = Rows == 2 ? up[x] + down[x] : Rows == 1 ? up[x] : 0.0f;
        const float y0 = std::fma(g0, s, std::fma(c0, newer0[x], -older0[x]));
        const float y1 = std::fma(g1, s, std::fma(c1, newer1[x], -older1[x]));
        const float y2 = std::fma(g2, s, std::fma(c2, newer2[x], -older2[x]));
        older0[x] = y0;
        older1[x] = y1;
        older2[x] = y2;
        if constexpr (kOut) {
            out[x - from] = y0 + (y1 + y2);
        }
    }
}

template <int Rows>
BLUR_INLINE void StepRows(float* state, size_t w, bool odd, const float* up, const float* down,
                          int from, int to, float* out) {
    const std::array<Cosine, 3>& cosines = Cosines();
    // Each cosine's two rows: the newer is the second at even steps, the first at odd ones.
    float* newer[3];
    float* older[3];
    for (size_t k = 0; k < 3; ++k) {
        float* first = state + 2 * k * w;
        newer[k] = odd ? first : first + w;
        older[k] = odd ? first + w : first;
    }
    if (out) {
        StepColumns<Rows, true>(cosines, up, down, newer[0], older[0], newer[1], older[1], newer[2],
                                older[2], out, from, to);
    } else {
        StepColumns<Rows, false>(cosines, up, down, newer[0], older[0], newer[1], older[1],
                                 newer[2], older[2], nullptr, from, to);
    }
}

BLUR_INLINE void StepBody(float* state, size_t w, int n, const float* leaving,
                          const float* entering, int from, int to, float* out) {
    const bool odd = (n & 1) != 0;
    if (leaving && entering) {
        StepRows<2>(state, w, odd, leaving, entering, from, to, out);
    } else if (leaving || entering) {
        StepRows<1>(state, w, odd, leaving ? leaving : entering, nullptr, from, to, out);
    } else {
        StepRows<0>(state, w, odd, nullptr, nullptr, from, to, out);
    }
}

#if defined(__x86_64__)
// Steps of several rows for columns [from, to): sixteen columns at a time, two vectors a
// cosine, whose last two outputs stay in registers through the rows. Each column's operations
// are StepColumns' in the same order, so the outputs are the same to the bit.
BLUR_FUSED void StepsFused(float* state, size_t w, int n, int count, const float* const* leaving,
                           const float* const* entering, int from, int to, float* const* out) {
    constexpr int kGroups = 2;
    const std::array<Cosine, 3>& cosines = Cosines();
    __m256 gain[3], twiceCos[3];
    for (int k = 0; k < 3; ++k) {
        gain[k] = _mm256_set1_ps(cosines[size_t(k)].gain);
        twiceCos[k] = _mm256_set1_ps(cosines[size_t(k)].twiceCos);
    }
    // Output row m of cosine k lies in the state's row 2k + (m & 1).
    const auto slot = [&](int k, int m) { return state + (2 * size_t(k) + size_t(m & 1)) * w; };
    const int lastRow = n + count - 1;
    int x = from;
    for (; x + 8 * kGroups <= to; x += 8 * kGroups) {
        __m256 last[3][kGroups], beforeLast[3][kGroups];
        for (int k = 0; k < 3; ++k) {
            for (int g = 0; g < kGroups; ++g) {
                last[k][g] = _mm256_loadu_ps(slot(k, n - 1) + x + 8 * g);
                beforeLast[k][g] = _mm256_loadu_ps(slot(k, n) + x + 8 * g);
            }
        }
        for (int i = 0; i < count; ++i) {
            const float* up = leaving[i];
            const float* down = entering[i];
            for (int g = 0; g < kGroups; ++g) {
                const int at = x + 8 * g;
                const __m256 sum =
                    up && down ? _mm256_add_ps(_mm256_loadu_ps(up + at), _mm256_loadu_ps(down + at))
                    : up       ? _mm256_loadu_ps(up + at)
                    : down     ? _mm256_loadu_ps(down + at)
                               : _mm256_setzero_ps();
                __m256 y[3];
                for (int k = 0; k < 3; ++k) {
                    y[k] = _mm256_fmadd_ps(
                        gain[k], sum, _mm256_fmsub_ps(twiceCos[k], last[k][g], beforeLast[k][g]));
                    beforeLast[k][g] = last[k][g];
                    last[k][g] = y[k];
                }
                if (out[i]) {
                    _mm256_storeu_ps(out[i] + (at - from),
                                     _mm256_add_ps(y[0], _mm256_add_ps(y[1], y[2])));
                }
            }
        }
        for (int k = 0; k < 3; ++k) {
            for (int g = 0; g < kGroups; ++g) {
                _mm256_storeu_ps(slot(k, lastRow) + x + 8 * g, last[k][g]);
                _mm256_storeu_ps(slot(k, lastRow - 1) + x + 8 * g, beforeLast[k][g]);
            }
        }
    }
    for (int i = 0; i < count && x < to; ++i) { // the last columns, a row at a time
        StepBody(state, w, n + i, leaving[i], entering[i], x, to,
                 out[i] ? out[i] + (x - from) : nullptr);
    }
}
#endif

} // namespace

void BlurAcross(const float* const* in, int count, int width, float* const* out) {
#if defined(__x86_64__)
    if (HasFusedMultiplyAdd()) {
        BlurAcrossInLanes(in, count, width, out);
        return;
    }
#endif
    BlurAcrossRows(in, count, width, out);
}

BlurDown::BlurDown(int width)
    : stride_(size_t(width + kBlurDownColumns - 1) / kBlurDownColumns * kBlurDownColumns),
      storage_(stride_ * 6 + kBlurDownColumns, 0.0f) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    const size_t line = kBlurDownColumns * sizeof(float);
    state_ = storage_.data() + (line - address % line) % line / sizeof(float);
}

void BlurDown::Steps(int n, int count, const float* const* leaving, const float* const* entering,
                     int from, int to, float* const* out) {
#if defined(__x86_64__)
    if (HasFusedMultiplyAdd()) {
        StepsFused(state_, stride_, n, count, leaving, entering, from, to, out);
        return;
    }
#endif
    for (int i = 0; i < count; ++i) {
        StepBody(state_, stride_, n + i, leaving[i], entering[i], from, to, out[i]);
    }
}
