#include "PerceptualScore.h"

#include "FidelityKernels.h"
#include "LinearLight.h"
#include "WorkerPools.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace {

constexpr int kScales = 6;
constexpr int kSmallestScaled = 8; // a scale is halved again only while this big both ways
constexpr int kMinBandRows = 32;
constexpr int kRadius = 4; // of the blur's window (its weights at 5 are zero)
constexpr int kTaps = 2 * kRadius + 1;
constexpr float kC2 = 0.0009f;

// The published weights of SSIMULACRA 2.1, channel by channel (X, Y, B), scale by scale, the
// mean before the 4-norm, and for each the SSIM, ringing and blur maps in that order.
constexpr double kWeights[108] = {
    0.0,
    0.0007376606707406586,
    0.0,
    0.0,
    0.0007793481682867309,
    0.0,
    0.0,
    0.0004371155730107379,
    0.0,
    1.1041726426657346,
    0.00066284834129271,
    0.00015231632783718752,
    0.0,
    0.0016406437456599754,
    0.0,
    1.8422455520539298,
    11.441172603757666,
    0.0,
    0.0007989109436015163,
    0.000176816438078653,
    0.0,
    1.8787594979546387,
    10.94906990605142,
    0.0,
    0.0007289346991508072,
    0.9677937080626833,
    0.0,
    0.00014003424285435884,
    0.9981766977854967,
    0.00031949755934435053,
    0.0004550992113792063,
    0.0,
    0.0,
    0.0013648766163243398,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    7.466890328078848,
    0.0,
    17.445833984131262,
    0.0006235601634041466,
    0.0,
    0.0,
    6.683678146179332,
    0.00037724407979611296,
    1.027889937768264,
    225.20515300849274,
    0.0,
    0.0,
    19.213238186143016,
    0.0011401524586618361,
    0.001237755635509985,
    176.39317598450694,
    0.0,
    0.0,
    24.43300999870476,
    0.28520802612117757,
    0.0004485436923833408,
    0.0,
    0.0,
    0.0,
    34.77906344483772,
    44.835625328877896,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0008680556573291698,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0005313191874358747,
    0.0,
    0.00016533814161379112,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0004179171803251336,
    0.0017290828234722833,
    0.0,
    0.0020827005846636437,
    0.0,
    0.0,
    8.826982764996862,
    23.19243343998926,
    0.0,
    95.1080498811086,
    0.9863978034400682,
    0.9834382792465353,
    0.0012286405048278493,
    171.2667255897307,
    0.9807858872435379,
    0.0,
    0.0,
    0.0,
    0.0005130064588990679,
    0.0,
    0.00010854057858411537,
};

// The cone mix of the opponent space (rows: long, medium, short) and its bias.
constexpr float kMix[3][3] = {{0.30f, 0.622f, 0.078f},
                              {0.23f, 0.692f, 0.078f},
                              {0.24342268924547819f, 0.20476744424496821f, 0.5518098665095536f}};
constexpr float kBias = 0.0037930732552754493f;

// The six sums each channel's maps pool into: SSIM error, ringing and blur, each as a plain
// sum and a sum of fourth powers.
struct MapSums {
    double v[3][6] = {};
    MapSums& operator+=(const MapSums& other) {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 6; ++i) {
                v[c][i] += other.v[c][i];
            }
        }
        return *this;
    }
};

struct ScaleSums {
    MapSums sums;
    double pixels = 0;
};

// The published pooling: the weights taken in order over the scales there are.
double ScoreOf(const std::vector<ScaleSums>& scales) {
    double total = 0;
    size_t i = 0;
    for (int c = 0; c < 3; ++c) {
        for (const ScaleSums& scale : scales) {
            const double* s = scale.sums.v[c];
            const double per = scale.pixels > 0 ? 1.0 / scale.pixels : 0.0;
            for (int norm = 0; norm < 2; ++norm) {
                for (int map = 0; map < 3; ++map) {
                    const double sum = s[map * 2 + norm] * per;
                    const double pooled = norm == 0 ? sum : std::sqrt(std::sqrt(sum));
                    total += kWeights[i++] * std::abs(pooled);
                }
            }
        }
    }
    total *= 0.9562382616834844;
    total = 2.326765642916932 * total - 0.020884521182843837 * total * total +
            6.248496625763138e-05 * total * total * total;
    return total > 0 ? 100.0 - 10.0 * std::pow(total, 0.6276336467831387) : 100.0;
}

// The blur of the published tool: a Gaussian of sigma 1.5 as three cosines over a window of
// radius 5, whose ends weigh nothing (the recursive filter of Charalampidis, 2016, whose window is
// round(3.2795 sigma + 0.2546)). Its weights, from the centre out; it sums to 1 and its
// variance is sigma squared.
const std::array<float, 2 * kRadius + 1>& BlurKernel() {
    static constexpr double kFromCentre[kRadius + 1] = {0.26462110548819856, 0.21292859201042222,
                                                        0.1093353727774603, 0.03601111465836436,
                                                        0.009414367809653691};
    static const std::array<float, 2 * kRadius + 1> kernel = [] {
        std::array<float, 2 * kRadius + 1> result{};
        for (int k = -kRadius; k <= kRadius; ++k) {
            result[size_t(k + kRadius)] = float(kFromCentre[std::abs(k)]);
        }
        return result;
    }();
    return kernel;
}

// Cube roots of positive values: a first guess from the float's bits (within a few per cent),
// made exact to float precision by two of Halley's steps, so the loop over a row vectorises.
inline float CubeRoot(float v) {
    float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) / 3 + 709921077u);
    float cube = y * y * y;
    y = y * (cube + 2.0f * v) / (2.0f * cube + v);
    cube = y * y * y;
    return y * (cube + 2.0f * v) / (2.0f * cube + v);
}

// Linear RGB, three floats a pixel.
struct LinearPicture {
    int width = 0, height = 0;
    std::vector<float> rgb;
    float* Row(int y) { return rgb.data() + size_t(y) * size_t(width) * 3; }
    const float* Row(int y) const { return rgb.data() + size_t(y) * size_t(width) * 3; }
};

// One row of linear RGB into the opponent channels, each scaled into about 0..1. The cone
// responses are mixed into the outputs first, so that the cube roots run over plain rows.
KERNEL_CLONES void OpponentRow(const float* rgb, int width, float* x, float* y, float* b) {
    float* cones[3] = {x, y, b};
    for (int i = 0; i < width; ++i) {
        const float r = rgb[3 * i], g = rgb[3 * i + 1], blue = rgb[3 * i + 2];
        for (int m = 0; m < 3; ++m) {
            cones[m][i] = kMix[m][0] * r + kMix[m][1] * g + kMix[m][2] * blue + kBias;
        }
    }
    const float rootBias = std::cbrt(kBias);
    for (float* cone : cones) {
        for (int i = 0; i < width; ++i) {
            const float mixed = cone[i] > kBias ? cone[i] : kBias; // never below the bias
            cone[i] = CubeRoot(mixed) - rootBias;
        }
    }
    for (int i = 0; i < width; ++i) {
        const float opponentX = 0.5f * (x[i] - y[i]);
        const float opponentY = 0.5f * (x[i] + y[i]);
        x[i] = opponentX * 14.0f + 0.42f;
        b[i] = (b[i] - opponentY) + 0.55f;
        y[i] = opponentY + 0.01f;
    }
}

// The Gaussian along a row, nothing outside it. Each output is summed in a register (the taps
// unrolled, the pixels in vector lanes); the few at the ends leave out what lies outside.
KERNEL_CLONES void BlurRow(const float* in, int width, float* out) {
    const auto& g = BlurKernel();
    const auto edge = [&](int x) {
        float sum = 0;
        for (int k = -kRadius; k <= kRadius; ++k) {
            if (x + k >= 0 && x + k < width) {
                sum += g[size_t(k + kRadius)] * in[x + k];
            }
        }
        out[x] = sum;
    };
    const int inner = std::max(kRadius, width - kRadius);
    for (int x = 0; x < std::min(kRadius, width); ++x) {
        edge(x);
    }
    for (int x = kRadius; x < inner; ++x) {
        float sum = 0;
        for (int k = -kRadius; k <= kRadius; ++k) {
            sum += g[size_t(k + kRadius)] * in[x + k];
        }
        out[x] = sum;
    }
    for (int x = std::max(inner, std::min(kRadius, width)); x < width; ++x) {
        edge(x);
    }
}

// The blur down the columns of both pictures' values, their squares and their product at once,
// from the `count` rows the window reaches (weighted by `weights`): only the pictures' own
// rows need to be kept, not five blurred rows of each.
KERNEL_CLONES void BlurDown(const float* const* a, const float* const* b, const float* weights,
                            int count, int width, float* __restrict outA, float* __restrict outB,
                            float* __restrict outAA, float* __restrict outBB,
                            float* __restrict outAB) {
    if (count == kTaps) { // away from the picture's top and bottom: all taps
        // The weights are symmetric: the rows as far above as below are added first. Named
        // and restricted, so that the compiler knows no row is written through an output.
        static_assert(kRadius == 4);
        const float* __restrict a0 = a[0];
        const float* __restrict a1 = a[1];
        const float* __restrict a2 = a[2];
        const float* __restrict a3 = a[3];
        const float* __restrict a4 = a[4];
        const float* __restrict a5 = a[5];
        const float* __restrict a6 = a[6];
        const float* __restrict a7 = a[7];
        const float* __restrict a8 = a[8];
        const float* __restrict b0 = b[0];
        const float* __restrict b1 = b[1];
        const float* __restrict b2 = b[2];
        const float* __restrict b3 = b[3];
        const float* __restrict b4 = b[4];
        const float* __restrict b5 = b[5];
        const float* __restrict b6 = b[6];
        const float* __restrict b7 = b[7];
        const float* __restrict b8 = b[8];
        const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3],
                    w4 = weights[4];
        for (int x = 0; x < width; ++x) {
            const float ac = a4[x], bc = b4[x];
            float sa = w4 * ac, sb = w4 * bc, saa = w4 * (ac * ac), sbb = w4 * (bc * bc),
                  sab = w4 * (ac * bc);
            const auto pair = [&](float w, float al, float ar, float bl, float br) {
                sa += w * (al + ar);
                sb += w * (bl + br);
                saa += w * (al * al + ar * ar);
                sbb += w * (bl * bl + br * br);
                sab += w * (al * bl + ar * br);
            };
            pair(w3, a3[x], a5[x], b3[x], b5[x]);
            pair(w2, a2[x], a6[x], b2[x], b6[x]);
            pair(w1, a1[x], a7[x], b1[x], b7[x]);
            pair(w0, a0[x], a8[x], b0[x], b8[x]);
            outA[x] = sa;
            outB[x] = sb;
            outAA[x] = saa;
            outBB[x] = sbb;
            outAB[x] = sab;
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        outA[x] = outB[x] = outAA[x] = outBB[x] = outAB[x] = 0.0f;
    }
    for (int k = 0; k < count; ++k) {
        const float w = weights[k];
        const float* __restrict rowA = a[k];
        const float* __restrict rowB = b[k];
        for (int x = 0; x < width; ++x) {
            const float va = rowA[x], vb = rowB[x];
            outA[x] += w * va;
            outB[x] += w * vb;
            outAA[x] += w * (va * va);
            outBB[x] += w * (vb * vb);
            outAB[x] += w * (va * vb);
        }
    }
}

// The three error maps of a row and their fourth powers, from the two pictures' values (a, b),
// their blurred means (mu1, mu2) and blurred squares and product (aa, bb, ab).
struct MapRows {
    float* v[6];
};
KERNEL_CLONES void ErrorMapsOfRow(const float* __restrict a, const float* __restrict b,
                                  const float* __restrict mu1, const float* __restrict mu2,
                                  const float* __restrict aa, const float* __restrict bb,
                                  const float* __restrict ab, int width, float* __restrict ssimOut,
                                  float* __restrict ssim4Out, float* __restrict ringingOut,
                                  float* __restrict ringing4Out, float* __restrict blurOut,
                                  float* __restrict blur4Out) {
    // Every row restricted, so that the compiler need not check them against each other.
    for (int x = 0; x < width; ++x) {
        const float m1 = mu1[x], m2 = mu2[x];
        const float numM = 1.0f - (m1 - m2) * (m1 - m2);
        const float numS = 2 * (ab[x] - m1 * m2) + kC2;
        const float denS = (aa[x] - m1 * m1) + (bb[x] - m2 * m2) + kC2;
        // Values, not std::max's references, so that the loop vectorises.
        const float error = 1.0f - numM * numS / denS;
        const float ssim = error > 0.0f ? error : 0.0f;
        const float edge = (1.0f + std::fabs(b[x] - m2)) / (1.0f + std::fabs(a[x] - m1)) - 1.0f;
        const float ringing = edge > 0.0f ? edge : 0.0f, blur = edge < 0.0f ? -edge : 0.0f;
        ssimOut[x] = ssim;
        ssim4Out[x] = (ssim * ssim) * (ssim * ssim);
        ringingOut[x] = ringing;
        ringing4Out[x] = (ringing * ringing) * (ringing * ringing);
        blurOut[x] = blur;
        blur4Out[x] = (blur * blur) * (blur * blur);
    }
}

// The sum of `count` floats, in eight lanes so that it vectorises.
KERNEL_CLONES double SumOf(const float* values, int count) {
    float lanes[8] = {};
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        for (int lane = 0; lane < 8; ++lane) {
            lanes[lane] += values[x + lane];
        }
    }
    double total = 0;
    for (const float lane : lanes) {
        total += lane;
    }
    for (; x < count; ++x) {
        total += values[x];
    }
    return total;
}

KERNEL_CLONES void AddHeat(const MapRows& maps, float ssim, float ringing, float blur, int width,
                           float* heat) {
    for (int x = 0; x < width; ++x) {
        heat[x] += ssim * maps.v[0][x] + ringing * maps.v[2][x] + blur * maps.v[4][x];
    }
}

// Two rows of one scale into a row of the next: 2x2 averages in linear light, a last odd
// column taken twice.
void HalveRows(const float* upper, const float* lower, int width, float* out) {
    const int half = (width + 1) / 2;
    for (int ox = 0; ox < half; ++ox) {
        const int left = 2 * ox, right = std::min(2 * ox + 1, width - 1);
        for (int c = 0; c < 3; ++c) {
            out[3 * ox + c] = 0.25f * (upper[3 * left + c] + upper[3 * right + c] +
                                       lower[3 * left + c] + lower[3 * right + c]);
        }
    }
}

// Both pictures' rows of one scale, taken in pairs from an even row on, into the rows of the
// next; a last odd row is taken twice.
class Halver {
public:
    Halver(int width, int height)
        : width_(width), height_(height), upper_(size_t(width) * 6),
          halved_(size_t((width + 1) / 2) * 6) {}

    // Takes row y; true when row y / 2 of the next scale is ready in A() and B().
    bool Add(int y, const float* a, const float* b) {
        const size_t w = size_t(width_) * 3;
        if (y % 2 == 0 && y + 1 < height_) {
            std::copy_n(a, w, upper_.data());
            std::copy_n(b, w, upper_.data() + w);
            return false;
        }
        const bool alone = y % 2 == 0;
        HalveRows(alone ? a : upper_.data(), a, width_, halved_.data());
        HalveRows(alone ? b : upper_.data() + w, b, width_, halved_.data() + halved_.size() / 2);
        return true;
    }
    const float* A() const { return halved_.data(); }
    const float* B() const { return halved_.data() + halved_.size() / 2; }

private:
    int width_, height_;
    std::vector<float> upper_, halved_;
};

// Where the sums of one scale's rows go.
struct ScaleTarget {
    int scale = 0;
    MapSums* sums = nullptr;
    std::vector<MapSums>* tiles = nullptr; // each tile's, when asked for
    int tilesAcross = 0;
    float* heat = nullptr; // the finest scale's heat map, when asked for
};

// One scale of one band of rows. The pictures' rows come in order, and each row of the band
// is compared as soon as the rows its blur reaches are in: only those (in opponent colours)
// are kept.
class ScaleStream {
public:
    // Compares rows [first, end) of a scale `width` x `height`.
    ScaleStream(int width, int height, int first, int end, const ScaleTarget& target)
        : width_(width), height_(height), end_(end), next_(first),
          rowsFirst_(std::max(0, first - kRadius)), rowsEnd_(std::min(height, end + kRadius)),
          target_(target), ring_(size_t(kTaps) * 6 * size_t(width)),
          work_(size_t(kWorkRows) * size_t(width)) {}

    // Takes row y of both pictures (linear RGB). Rows outside those the band's blur reaches
    // are left; the others must come in order.
    void Add(int y, const float* linearA, const float* linearB) {
        if (y < rowsFirst_ || y >= rowsEnd_) {
            return;
        }
        OpponentRow(linearA, width_, Plane(y, 0, 0), Plane(y, 0, 1), Plane(y, 0, 2));
        OpponentRow(linearB, width_, Plane(y, 1, 0), Plane(y, 1, 1), Plane(y, 1, 2));
        while (next_ < end_ && (next_ + kRadius <= y || y == rowsEnd_ - 1)) {
            Compare(next_++);
        }
    }

private:
    // Five rows blurred down, the same five blurred across, the six map rows.
    static constexpr int kWorkRows = 16;

    float* Plane(int y, int picture, int channel) {
        return ring_.data() +
               ((size_t(y % kTaps) * 2 + size_t(picture)) * 3 + size_t(channel)) * size_t(width_);
    }
    float* Work(int row) { return work_.data() + size_t(row) * size_t(width_); }
    void Compare(int y);

    int width_, height_, end_;
    int next_; // the next row to compare
    int rowsFirst_, rowsEnd_;
    ScaleTarget target_;
    std::vector<float> ring_; // the last kTaps rows, by row modulo kTaps
    std::vector<float> work_;
};

void ScaleStream::Compare(int y) {
    const auto& g = BlurKernel();
    // Nothing outside the picture: the rows the window reaches there are left out.
    const int firstTap = std::max(-kRadius, -y), endTap = std::min(kRadius + 1, height_ - y);
    float* down[5];
    float* across[5];
    MapRows maps{};
    for (int i = 0; i < 5; ++i) {
        down[i] = Work(i);
        across[i] = Work(5 + i);
    }
    for (int i = 0; i < 6; ++i) {
        maps.v[i] = Work(10 + i);
    }
    const int tileSide = kScoreTile >> target_.scale;
    // The heat at the finest scale: each map weighted by what its mean and 4-norm count for.
    const auto heatWeight = [](int channel, int map) {
        const size_t at = size_t(channel) * kScales * 6 + size_t(map);
        return float(kWeights[at] + kWeights[at + 3]);
    };
    for (int c = 0; c < 3; ++c) {
        const float* rowsA[kTaps];
        const float* rowsB[kTaps];
        for (int k = firstTap; k < endTap; ++k) {
            rowsA[k - firstTap] = Plane(y + k, 0, c);
            rowsB[k - firstTap] = Plane(y + k, 1, c);
        }
        BlurDown(rowsA, rowsB, g.data() + (firstTap + kRadius), endTap - firstTap, width_, down[0],
                 down[1], down[2], down[3], down[4]);
        for (int i = 0; i < 5; ++i) {
            BlurRow(down[i], width_, across[i]);
        }
        ErrorMapsOfRow(Plane(y, 0, c), Plane(y, 1, c), across[0], across[1], across[2], across[3],
                       across[4], width_, maps.v[0], maps.v[1], maps.v[2], maps.v[3], maps.v[4],
                       maps.v[5]);
        // Summed tile by tile along the row.
        MapSums* tileRow = target_.tiles ? target_.tiles->data() +
                                               size_t(y / tileSide) * size_t(target_.tilesAcross)
                                         : nullptr;
        for (int from = 0, tile = 0; from < width_; from += tileSide, ++tile) {
            const int count = std::min(tileSide, width_ - from);
            for (int i = 0; i < 6; ++i) {
                const double sum = SumOf(maps.v[i] + from, count);
                target_.sums->v[c][i] += sum;
                if (tileRow) {
                    tileRow[tile].v[c][i] += sum;
                }
            }
        }
        if (target_.heat) {
            AddHeat(maps, heatWeight(c, 0), heatWeight(c, 1), heatWeight(c, 2), width_,
                    target_.heat + size_t(y) * size_t(width_));
        }
    }
}

// One band of rows through `levels` scales at once, from `sizes[scale]` on, each halving
// made from the band's own rows as they come; the halved rows of the scale after them are kept
// in `keepA`/`keepB` (when given) for the scales that follow. The band starts at a multiple
// of 2^levels, so that its rows make whole rows at each of its scales.
class BandChain {
public:
    BandChain(const std::vector<QSize>& sizes, int scale, int levels, int first, int end,
              const std::vector<ScaleTarget>& targets, LinearPicture* keepA, LinearPicture* keepB)
        : keepA_(keepA), keepB_(keepB) {
        const int height = sizes[size_t(scale)].height();
        const auto at = [&](int level, int row) {
            return row == height ? sizes[size_t(scale + level)].height() : row >> level;
        };
        // The deepest scale's blur reaches kRadius of its rows beyond the band.
        const int context = kRadius << (levels - 1);
        rowsFirst_ = std::max(0, first - context);
        rowsEnd_ = std::min(height, end + context);
        for (int level = 0; level < levels; ++level) {
            const QSize size = sizes[size_t(scale + level)];
            streams_.emplace_back(size.width(), size.height(), at(level, first), at(level, end),
                                  targets[size_t(level)]);
            if (level + 1 < levels || keepA) {
                halvers_.emplace_back(size.width(), size.height());
            }
        }
        if (keepA) {
            keepFirst_ = at(levels, first);
            keepEnd_ = at(levels, end);
        }
    }

    // The rows of the first scale to give, in order.
    int RowsFirst() const { return rowsFirst_; }
    int RowsEnd() const { return rowsEnd_; }
    void Add(int y, const float* linearA, const float* linearB) { AddAt(0, y, linearA, linearB); }

private:
    void AddAt(size_t level, int y, const float* a, const float* b) {
        streams_[level].Add(y, a, b);
        if (level >= halvers_.size() || !halvers_[level].Add(y, a, b)) {
            return;
        }
        const int half = y / 2;
        const Halver& halver = halvers_[level];
        if (level + 1 < streams_.size()) {
            AddAt(level + 1, half, halver.A(), halver.B());
        } else if (half >= keepFirst_ && half < keepEnd_) {
            std::copy_n(halver.A(), size_t(keepA_->width) * 3, keepA_->Row(half));
            std::copy_n(halver.B(), size_t(keepB_->width) * 3, keepB_->Row(half));
        }
    }

    std::vector<ScaleStream> streams_;
    std::vector<Halver> halvers_;
    LinearPicture *keepA_, *keepB_;
    int rowsFirst_ = 0, rowsEnd_ = 0, keepFirst_ = 0, keepEnd_ = 0;
};

// Rows a band: about four bands a thread, so that the last round of them is short, and
// whole rows at each of the band's scales (`unit`).
int BandRows(int height, int unit, int threads) {
    const int bands = 4 * std::max(1, threads);
    const int rows = std::max(kMinBandRows, (height + bands - 1) / bands);
    return (rows + unit - 1) / unit * unit;
}

// The sizes of the scales: each half the one before (rounded up) while that one is at least
// 8 pixels both ways, six at most.
std::vector<QSize> ScaleSizes(QSize size) {
    std::vector<QSize> sizes{size};
    while (int(sizes.size()) < kScales && sizes.back().width() >= kSmallestScaled &&
           sizes.back().height() >= kSmallestScaled) {
        const QSize last = sizes.back();
        sizes.emplace_back((last.width() + 1) / 2, (last.height() + 1) / 2);
    }
    return sizes;
}

// What one band adds at each scale.
struct BandResult {
    std::array<MapSums, kScales> sums;
    std::array<std::vector<MapSums>, kScales> tiles;
    bool failed = false;
};

} // namespace

int PerceptualScore::WorstTile() const {
    if (tileScores.empty()) {
        return -1;
    }
    return int(std::min_element(tileScores.begin(), tileScores.end()) - tileScores.begin());
}

QRect PerceptualScore::TileRect(int index, QSize picture) const {
    if (index < 0 || tilesAcross <= 0) {
        return {};
    }
    const QRect tile((index % tilesAcross) * kScoreTile, (index / tilesAcross) * kScoreTile,
                     kScoreTile, kScoreTile);
    return tile.intersected(QRect(QPoint(0, 0), picture));
}

namespace {

// The score of the copy's rows, in `copyColour`, against `original` in its own.
std::optional<PerceptualScore> ScoreRows(const QImage& original, const ScoreCopyRows& copyRows,
                                         const QColorSpace& copyColour, QThreadPool& pool,
                                         ScoreDetail detail, std::stop_token stop) {
    if (original.isNull() || stop.stop_requested()) {
        return std::nullopt;
    }
    const QImage a = original.convertToFormat(QImage::Format_RGB32);
    const LinearLight originalLight(original.colorSpace()), copyLight(copyColour);
    const std::vector<QSize> sizes = ScaleSizes(a.size());
    const int scaleCount = int(sizes.size());
    const int tilesAcross = (a.width() + kScoreTile - 1) / kScoreTile;
    const int tilesDown = (a.height() + kScoreTile - 1) / kScoreTile;
    const size_t tileCount = size_t(tilesAcross) * size_t(tilesDown);

    PerceptualScore result;
    if (detail.heatMap) {
        result.heat.assign(size_t(a.width()) * size_t(a.height()), 0.0f);
    }
    std::vector<ScaleSums> scales(static_cast<size_t>(scaleCount));
    std::vector<std::vector<ScaleSums>> tileScales(detail.tiles ? tileCount : 0);
    // The finest two scales are made band by band straight from the pictures' rows; the
    // smaller ones after, each from the halved rows the scale before kept.
    LinearPicture keptA, keptB;
    for (int scale = 0; scale < scaleCount;) {
        const int levels = scale == 0 ? std::min(2, scaleCount) : 1;
        const bool keeping = scale + levels < scaleCount;
        LinearPicture nextA, nextB;
        if (keeping) {
            const QSize next = sizes[size_t(scale + levels)];
            for (LinearPicture* kept : {&nextA, &nextB}) {
                kept->width = next.width();
                kept->height = next.height();
                kept->rgb.resize(size_t(next.width()) * size_t(next.height()) * 3);
            }
        }
        const int width = sizes[size_t(scale)].width(), height = sizes[size_t(scale)].height();
        const int bandRows = BandRows(height, 1 << levels, pool.maxThreadCount() + 1);
        const int bands = (height + bandRows - 1) / bandRows;
        std::vector<BandResult> bandResults(static_cast<size_t>(bands));
        ParallelFor(
            bands,
            [&](int band) {
                BandResult& out = bandResults[size_t(band)];
                if (stop.stop_requested()) {
                    out.failed = true;
                    return;
                }
                std::vector<ScaleTarget> targets;
                for (int level = 0; level < levels; ++level) {
                    const int s = scale + level;
                    if (detail.tiles) {
                        out.tiles[size_t(s)].resize(tileCount);
                    }
                    targets.push_back({s, &out.sums[size_t(s)],
                                       detail.tiles ? &out.tiles[size_t(s)] : nullptr, tilesAcross,
                                       s == 0 && detail.heatMap ? result.heat.data() : nullptr});
                }
                const int first = band * bandRows;
                BandChain chain(sizes, scale, levels, first, std::min(height, first + bandRows),
                                targets, keeping ? &nextA : nullptr, keeping ? &nextB : nullptr);
                if (scale == 0) {
                    std::vector<float> linearA(size_t(width) * 3), linearB(size_t(width) * 3);
                    out.failed =
                        !copyRows(chain.RowsFirst(), chain.RowsEnd(), [&](int y, const QRgb* row) {
                            originalLight.Row(reinterpret_cast<const QRgb*>(a.constScanLine(y)),
                                              width, linearA.data());
                            copyLight.Row(row, width, linearB.data());
                            chain.Add(y, linearA.data(), linearB.data());
                        });
                } else {
                    for (int y = chain.RowsFirst(); y < chain.RowsEnd(); ++y) {
                        chain.Add(y, keptA.Row(y), keptB.Row(y));
                    }
                }
            },
            pool);
        if (stop.stop_requested() ||
            std::any_of(bandResults.begin(), bandResults.end(),
                        [](const BandResult& band) { return band.failed; })) {
            return std::nullopt;
        }
        for (int s = scale; s < scale + levels; ++s) {
            const QSize size = sizes[size_t(s)];
            ScaleSums& total = scales[size_t(s)];
            total.pixels = double(size.width()) * size.height();
            for (const BandResult& band : bandResults) {
                total.sums += band.sums[size_t(s)];
            }
            if (detail.tiles) {
                // Each tile's footprint at this scale: its pixels counted for its mean.
                const int side = kScoreTile >> s;
                for (size_t t = 0; t < tileCount; ++t) {
                    const int tx = int(t % size_t(tilesAcross)), ty = int(t / size_t(tilesAcross));
                    const QRect footprint = QRect(tx * side, ty * side, side, side)
                                                .intersected(QRect(QPoint(0, 0), size));
                    ScaleSums tile{{}, double(footprint.width()) * footprint.height()};
                    for (const BandResult& band : bandResults) {
                        tile.sums += band.tiles[size_t(s)][t];
                    }
                    tileScales[t].push_back(tile);
                }
            }
        }
        keptA = std::move(nextA);
        keptB = std::move(nextB);
        scale += levels;
    }
    result.score = ScoreOf(scales);
    if (detail.tiles) {
        result.tilesAcross = tilesAcross;
        for (const auto& tile : tileScales) {
            result.tileScores.push_back(ScoreOf(tile));
        }
    }
    return result;
}

} // namespace

std::optional<PerceptualScore> ComputePerceptualScore(const QImage& original, const QImage& copy,
                                                      QThreadPool& pool, ScoreDetail detail,
                                                      std::stop_token stop) {
    if (original.isNull() || original.size() != copy.size()) {
        return std::nullopt;
    }
    const QImage b = copy.convertToFormat(QImage::Format_RGB32);
    return ScoreRows(
        original,
        [&b](int first, int end, const std::function<void(int y, const QRgb* row)>& take) {
            for (int y = first; y < end; ++y) {
                take(y, reinterpret_cast<const QRgb*>(b.constScanLine(y)));
            }
            return true;
        },
        copy.colorSpace().isValid() ? copy.colorSpace() : ColourOfCopies(original), pool, detail,
        stop);
}

std::optional<PerceptualScore> ComputePerceptualScore(const QImage& original,
                                                      const ScoreCopyRows& copyRows,
                                                      QThreadPool& pool, ScoreDetail detail,
                                                      std::stop_token stop) {
    return ScoreRows(original, copyRows, ColourOfCopies(original), pool, detail, stop);
}
