#include "PerceptualScore.h"

#include "FidelityKernels.h"
#include "WorkerPools.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

constexpr int kScales = 6;
constexpr int kSmallestScaled = 8; // a scale is halved again only while this big both ways
constexpr int kBandRows = 32;      // even, so each band halves into whole rows
constexpr int kRadius = 4;         // of the blur's window (its weights at 5 are zero)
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

const std::array<float, 256>& LinearOfByte() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[size_t(i)] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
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

// Where one scale's rows come from: the 8-bit picture at the finest scale, the halved linear
// picture after.
struct ScaleSource {
    const QImage* picture = nullptr;
    const LinearPicture* linear = nullptr;

    void LinearRow(int y, int width, float* out) const {
        if (linear) {
            std::copy_n(linear->Row(y), size_t(width) * 3, out);
            return;
        }
        const auto& table = LinearOfByte();
        const auto* row = reinterpret_cast<const QRgb*>(picture->constScanLine(y));
        for (int x = 0; x < width; ++x) {
            out[3 * x] = table[size_t(qRed(row[x]))];
            out[3 * x + 1] = table[size_t(qGreen(row[x]))];
            out[3 * x + 2] = table[size_t(qBlue(row[x]))];
        }
    }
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

// The blur down the columns: `out` = the sum of weights[k] * rows[k].
KERNEL_CLONES void WeightedSumOfRows(const float* const* rows, const float* weights, int count,
                                     int width, float* out) {
    if (count == 2 * kRadius + 1) { // away from the picture's top and bottom: all taps
        // Named and restricted, so that the compiler knows no row is written through `out`.
        static_assert(kRadius == 4);
        const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3],
                    w4 = weights[4], w5 = weights[5], w6 = weights[6], w7 = weights[7],
                    w8 = weights[8];
        const float* __restrict r0 = rows[0];
        const float* __restrict r1 = rows[1];
        const float* __restrict r2 = rows[2];
        const float* __restrict r3 = rows[3];
        const float* __restrict r4 = rows[4];
        const float* __restrict r5 = rows[5];
        const float* __restrict r6 = rows[6];
        const float* __restrict r7 = rows[7];
        const float* __restrict r8 = rows[8];
        float* __restrict o = out;
        for (int x = 0; x < width; ++x) {
            o[x] = w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x] + w4 * r4[x] + w5 * r5[x] +
                   w6 * r6[x] + w7 * r7[x] + w8 * r8[x];
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        out[x] = weights[0] * rows[0][x];
    }
    for (int k = 1; k < count; ++k) {
        const float weight = weights[k];
        const float* row = rows[k];
        for (int x = 0; x < width; ++x) {
            out[x] += weight * row[x];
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

// A band's working rows, kept from one band to the next: fresh memory for each would cost
// more in page faults than the sums themselves.
struct BandBuffers {
    std::vector<float> linearA, linearB, opponentA, opponentB, across, product, maps;
    std::array<std::vector<float>, 5> down;
};

// The band buffers of one score, for whichever thread takes a band next.
class BufferShelf {
public:
    std::unique_ptr<BandBuffers> Take() {
        const std::lock_guard lock(mutex_);
        if (free_.empty()) {
            return std::make_unique<BandBuffers>();
        }
        std::unique_ptr<BandBuffers> buffers = std::move(free_.back());
        free_.pop_back();
        return buffers;
    }
    void Give(std::unique_ptr<BandBuffers> buffers) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffers));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<BandBuffers>> free_;
};

// The band's rows of one scale, and what it adds to the scale's sums.
class ScaleBand {
public:
    ScaleBand(int width, int height, int first, int end)
        : width_(width), height_(height), first_(first), end_(end),
          top_(std::max(0, first - kRadius)), bottom_(std::min(height, end + kRadius)) {}

    // Reads the band's rows and those its blur reaches, converts them, and sums the maps;
    // halves its rows of linear light into `halved` (when given).
    void Run(const ScaleSource& a, const ScaleSource& b, LinearPicture* halvedA,
             LinearPicture* halvedB, int scale, std::vector<MapSums>* tiles, int tilesAcross,
             float* heat, BandBuffers& buffers, MapSums& sums);

private:
    size_t Rows() const { return size_t(bottom_ - top_); }
    float* Plane(std::vector<float>& planes, int channel, int y) {
        return planes.data() + (size_t(channel) * Rows() + size_t(y - top_)) * size_t(width_);
    }
    void Halve(const std::vector<float>& linear, LinearPicture& halved) const;

    int width_, height_, first_, end_, top_, bottom_;
};

void ScaleBand::Halve(const std::vector<float>& linear, LinearPicture& halved) const {
    const auto row = [&](int y) { return linear.data() + size_t(y - top_) * size_t(width_) * 3; };
    for (int oy = first_ / 2; oy < (end_ + 1) / 2; ++oy) {
        const float* upper = row(2 * oy);
        const float* lower = row(std::min(2 * oy + 1, height_ - 1));
        float* out = halved.Row(oy);
        for (int ox = 0; ox < halved.width; ++ox) {
            const int left = 2 * ox, right = std::min(2 * ox + 1, width_ - 1);
            for (int c = 0; c < 3; ++c) {
                out[3 * ox + c] = 0.25f * (upper[3 * left + c] + upper[3 * right + c] +
                                           lower[3 * left + c] + lower[3 * right + c]);
            }
        }
    }
}

void ScaleBand::Run(const ScaleSource& a, const ScaleSource& b, LinearPicture* halvedA,
                    LinearPicture* halvedB, int scale, std::vector<MapSums>* tiles, int tilesAcross,
                    float* heat, BandBuffers& buffers, MapSums& sums) {
    const size_t w = size_t(width_);
    std::vector<float>& linearA = buffers.linearA;
    std::vector<float>& linearB = buffers.linearB;
    std::vector<float>& opponentA = buffers.opponentA;
    std::vector<float>& opponentB = buffers.opponentB;
    for (std::vector<float>* rows : {&linearA, &linearB, &opponentA, &opponentB}) {
        rows->resize(Rows() * w * 3);
    }
    for (int y = top_; y < bottom_; ++y) {
        float* rowA = linearA.data() + size_t(y - top_) * w * 3;
        float* rowB = linearB.data() + size_t(y - top_) * w * 3;
        a.LinearRow(y, width_, rowA);
        b.LinearRow(y, width_, rowB);
        OpponentRow(rowA, width_, Plane(opponentA, 0, y), Plane(opponentA, 1, y),
                    Plane(opponentA, 2, y));
        OpponentRow(rowB, width_, Plane(opponentB, 0, y), Plane(opponentB, 1, y),
                    Plane(opponentB, 2, y));
    }
    if (halvedA && halvedB) {
        Halve(linearA, *halvedA);
        Halve(linearB, *halvedB);
    }

    // The five quantities blurred, along the rows first (every row the blur reaches), then
    // down the band's own rows.
    enum { kA, kB, kAA, kBB, kAB, kQuantities };
    std::vector<float>& across = buffers.across;
    std::vector<float>& product = buffers.product;
    std::array<std::vector<float>, kQuantities>& down = buffers.down;
    std::vector<float>& mapValues = buffers.maps;
    across.resize(kQuantities * Rows() * w);
    product.resize(w);
    for (auto& row : down) {
        row.resize(w);
    }
    mapValues.resize(6 * w);
    MapRows maps{};
    for (size_t i = 0; i < 6; ++i) {
        maps.v[i] = mapValues.data() + i * w;
    }
    const auto& g = BlurKernel();
    const int tileSide = kScoreTile >> scale;
    // The heat at the finest scale: each map weighted by what its mean and 4-norm count for.
    const auto heatWeight = [](int channel, int map) {
        const size_t at = size_t(channel) * kScales * 6 + size_t(map);
        return float(kWeights[at] + kWeights[at + 3]);
    };
    for (int c = 0; c < 3; ++c) {
        const auto blurredRow = [&](int quantity, int y) {
            return across.data() + (size_t(quantity) * Rows() + size_t(y - top_)) * w;
        };
        for (int y = top_; y < bottom_; ++y) {
            const float* pa = Plane(opponentA, c, y);
            const float* pb = Plane(opponentB, c, y);
            BlurRow(pa, width_, blurredRow(kA, y));
            BlurRow(pb, width_, blurredRow(kB, y));
            for (size_t x = 0; x < w; ++x) {
                product[x] = pa[x] * pa[x];
            }
            BlurRow(product.data(), width_, blurredRow(kAA, y));
            for (size_t x = 0; x < w; ++x) {
                product[x] = pb[x] * pb[x];
            }
            BlurRow(product.data(), width_, blurredRow(kBB, y));
            for (size_t x = 0; x < w; ++x) {
                product[x] = pa[x] * pb[x];
            }
            BlurRow(product.data(), width_, blurredRow(kAB, y));
        }
        const float heatSsim = heatWeight(c, 0), heatRinging = heatWeight(c, 1),
                    heatBlur = heatWeight(c, 2);
        for (int y = first_; y < end_; ++y) {
            // Nothing outside the picture: the rows the window reaches there are left out.
            const int firstTap = std::max(-kRadius, -y),
                      endTap = std::min(kRadius + 1, height_ - y);
            for (int q = 0; q < kQuantities; ++q) {
                const float* rows[2 * kRadius + 1];
                for (int k = firstTap; k < endTap; ++k) {
                    rows[k - firstTap] = blurredRow(q, y + k);
                }
                WeightedSumOfRows(rows, g.data() + (firstTap + kRadius), endTap - firstTap, width_,
                                  down[size_t(q)].data());
            }
            ErrorMapsOfRow(Plane(opponentA, c, y), Plane(opponentB, c, y), down[kA].data(),
                           down[kB].data(), down[kAA].data(), down[kBB].data(), down[kAB].data(),
                           width_, maps.v[0], maps.v[1], maps.v[2], maps.v[3], maps.v[4],
                           maps.v[5]);
            // Summed tile by tile along the row.
            MapSums* tileRow =
                tiles ? tiles->data() + size_t(y / tileSide) * size_t(tilesAcross) : nullptr;
            for (int from = 0, tile = 0; from < width_; from += tileSide, ++tile) {
                const int count = std::min(tileSide, width_ - from);
                for (int i = 0; i < 6; ++i) {
                    const double sum = SumOf(maps.v[i] + from, count);
                    sums.v[c][i] += sum;
                    if (tileRow) {
                        tileRow[tile].v[c][i] += sum;
                    }
                }
            }
            if (heat) {
                AddHeat(maps, heatSsim, heatRinging, heatBlur, width_, heat + size_t(y) * w);
            }
        }
    }
}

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

std::optional<PerceptualScore> ComputePerceptualScore(const QImage& original, const QImage& copy,
                                                      ScoreDetail detail, std::stop_token stop,
                                                      QThreadPool& pool) {
    if (original.isNull() || original.size() != copy.size() || stop.stop_requested()) {
        return std::nullopt;
    }
    const QImage a = original.convertToFormat(QImage::Format_RGB32);
    const QImage b = copy.convertToFormat(QImage::Format_RGB32);
    const int tilesAcross = (a.width() + kScoreTile - 1) / kScoreTile;
    const int tilesDown = (a.height() + kScoreTile - 1) / kScoreTile;
    const size_t tileCount = size_t(tilesAcross) * size_t(tilesDown);

    PerceptualScore result;
    if (detail.heatMap) {
        result.heat.assign(size_t(a.width()) * size_t(a.height()), 0.0f);
    }
    std::vector<ScaleSums> scales;
    std::vector<std::vector<ScaleSums>> tileScales(detail.tiles ? tileCount : 0);
    LinearPicture linearA, linearB, halvedA, halvedB;
    ScaleSource sourceA{&a, nullptr}, sourceB{&b, nullptr};
    int width = a.width(), height = a.height();
    for (int scale = 0; scale < kScales; ++scale) {
        // The next scale is made while this one is at least 8 pixels both ways.
        const bool halving =
            scale + 1 < kScales && width >= kSmallestScaled && height >= kSmallestScaled;
        if (halving) {
            for (LinearPicture* halved : {&halvedA, &halvedB}) {
                halved->width = (width + 1) / 2;
                halved->height = (height + 1) / 2;
                halved->rgb.assign(size_t(halved->width) * size_t(halved->height) * 3, 0.0f);
            }
        }
        const int bands = (height + kBandRows - 1) / kBandRows;
        std::vector<MapSums> bandSums(static_cast<size_t>(bands));
        std::vector<std::vector<MapSums>> bandTiles(detail.tiles ? static_cast<size_t>(bands) : 0);
        BufferShelf shelf;
        ParallelFor(
            bands,
            [&](int band) {
                if (stop.stop_requested()) {
                    return;
                }
                const int first = band * kBandRows, end = std::min(height, first + kBandRows);
                std::vector<MapSums>* tiles = nullptr;
                if (detail.tiles) {
                    bandTiles[size_t(band)].resize(tileCount);
                    tiles = &bandTiles[size_t(band)];
                }
                std::unique_ptr<BandBuffers> buffers = shelf.Take();
                ScaleBand(width, height, first, end)
                    .Run(sourceA, sourceB, halving ? &halvedA : nullptr,
                         halving ? &halvedB : nullptr, scale, tiles, tilesAcross,
                         scale == 0 && detail.heatMap ? result.heat.data() : nullptr, *buffers,
                         bandSums[size_t(band)]);
                shelf.Give(std::move(buffers));
            },
            pool);
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        ScaleSums total{{}, double(width) * height};
        for (const MapSums& sums : bandSums) {
            total.sums += sums;
        }
        scales.push_back(total);
        if (detail.tiles) {
            // Each tile's footprint at this scale: its pixels counted for its mean.
            const int side = kScoreTile >> scale;
            for (size_t t = 0; t < tileCount; ++t) {
                const int tx = int(t % size_t(tilesAcross)), ty = int(t / size_t(tilesAcross));
                const QRect footprint =
                    QRect(tx * side, ty * side, side, side).intersected(QRect(0, 0, width, height));
                ScaleSums tile{{}, double(footprint.width()) * footprint.height()};
                for (const auto& sums : bandTiles) {
                    tile.sums += sums[t];
                }
                tileScales[t].push_back(tile);
            }
        }
        if (!halving) {
            break;
        }
        linearA = std::move(halvedA);
        linearB = std::move(halvedB);
        halvedA = {};
        halvedB = {};
        sourceA = {nullptr, &linearA};
        sourceB = {nullptr, &linearB};
        width = linearA.width;
        height = linearA.height;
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
