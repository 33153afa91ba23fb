#include "PerceptualScore.h"

#include "FidelityKernels.h"
#include "LargeBuffer.h"
#include "LinearLight.h"
#include "ScoreBlur.h"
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

// Cube roots of positive values: a first guess from the float's bits (within a few per cent),
// made exact to float precision by two of Halley's steps, so the loop over a row vectorises.
inline float CubeRoot(float v) {
    float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) / 3 + 709921077u);
    float cube = y * y * y;
    y = y * (cube + 2.0f * v) / (2.0f * cube + v);
    cube = y * y * y;
    return y * (cube + 2.0f * v) / (2.0f * cube + v);
}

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

// Where the sums of one scale's rows go.
struct ScaleTarget {
    int scale = 0;
    MapSums* sums = nullptr;
    std::vector<MapSums>* tiles = nullptr; // each tile's, when asked for
    int tilesAcross = 0;
    float* heat = nullptr; // the finest scale's heat map, when asked for
};

// Makes row y of a scale, both pictures' in linear RGB.
using MakeRows = std::function<void(int y, float* a, float* b)>;

// A thread's own working rows (`which` of two kinds), kept from one use to the next so that
// each chunk does not ask the system for fresh pages.
float* Scratch(int which, size_t floats) {
    thread_local std::vector<float> rows[2];
    std::vector<float>& kept = rows[which];
    if (kept.size() < floats) {
        kept.resize(floats);
    }
    return kept.data();
}

// One scale's rows, taken in order from the top a chunk at a time: the chunk's rows into
// opponent colours and blurred across (rows in parallel) while strips of columns step the
// columns' blur down through the rows made before and compare each row it completes. Each
// chunk's rows go on, halved, to the next scale, so that no scale is ever held whole: only the
// last rows the blur still reaches.
class ScaleSweep {
public:
    // `chunk`: the rows made and compared at a time.
    ScaleSweep(QSize size, int chunk, const ScaleTarget& target, ScaleSweep* next,
               QThreadPool& pool)
        : width_(size.width()), height_(size.height()), target_(target), next_(next), pool_(pool),
          // On the calling thread alone, a chunk is made before the columns step through it,
          // so the ring holds it and the rows its blur reaches above; on a pool, the chunk
          // being made and the one being compared, side by side.
          sequential_(HasNoThreads(pool)), chunk_(chunk),
          kept_((sequential_ ? 1 : 2) * chunk_ + kBlurLeaving + kBlurEntering),
          // The columns stepped down together: on a pool, few enough that even the small scales
          // have strips for every thread; on the calling thread alone, more, so that each
          // plane's rows are read in runs long enough for the processor to foresee.
          strip_(sequential_ ? 16 * kSumColumns : kSumColumns),
          ring_(size_t(kept_) * kRowFloats * size_t(width_)) {
        for (int i = 0; i < kBlurredPlanes; ++i) {
            down_.emplace_back(width_);
        }
    }

    // Makes the rows up to `end` with `make`, and compares those whose blur they complete.
    void Feed(int end, const MakeRows& make) {
        while (made_ < end) {
            const int first = made_, last = std::min(end, made_ + chunk_);
            const auto makeRow = [&](int i) {
                MakeRow(first + i, make, Scratch(0, size_t(width_) * 9));
            };
            if (sequential_) {
                // The chunk's rows first, so that the columns step through them while the
                // processor's caches still hold them.
                for (int i = 0; i < last - first; ++i) {
                    makeRow(i);
                }
                made_ = last;
                Compare(0, {});
            } else {
                // The rows made so far are compared while the chunk's own are made.
                Compare(last - first, makeRow);
                made_ = last;
            }
            // The next scale a chunk of its own at a time (few rounds of the pool for the small
            // scales), before the rows it halves leave the ring.
            if (next_ && (made_ == height_ || made_ / 2 - next_->made_ >= next_->chunk_ ||
                          made_ + chunk_ - 2 * next_->made_ > kept_)) {
                next_->Feed(made_ == height_ ? next_->height_ : made_ / 2,
                            [this](int y, float* a, float* b) {
                                const int upper = 2 * y, lower = std::min(2 * y + 1, height_ - 1);
                                HalveRows(Linear(upper, 0), Linear(lower, 0), width_, a);
                                HalveRows(Linear(upper, 1), Linear(lower, 1), width_, b);
                            });
            }
        }
        if (made_ == height_) {
            Compare(0, {}); // the last rows, whose blur reaches no rows below
        }
    }

private:
    // The columns whose sums are kept apart, in the same groups whatever columns are stepped
    // together: so the figures are the same on any pool.
    static constexpr int kSumColumns = 64;
    // A row's planes: both pictures in linear RGB (three each), in opponent colours (three
    // each), and each channel's a, b, a*a, b*b and a*b blurred across.
    static constexpr int kBlurredPlanes = 5 * 3;
    static constexpr int kRowFloats = 6 + 6 + kBlurredPlanes;

    float* Row(int y) { return ring_.data() + size_t(y % kept_) * kRowFloats * size_t(width_); }
    float* Linear(int y, int picture) { return Row(y) + size_t(picture) * 3 * size_t(width_); }
    float* Opponent(int y, int picture, int channel) {
        return Row(y) + size_t(6 + picture * 3 + channel) * size_t(width_);
    }
    // Plane `kind` (a, b, a*a, b*b, a*b) of `channel`, blurred across.
    float* Across(int y, int kind, int channel) {
        return Row(y) + size_t(12 + kind * 3 + channel) * size_t(width_);
    }
    void MakeRow(int y, const MakeRows& make, float* products) {
        float* a = Linear(y, 0);
        float* b = Linear(y, 1);
        make(y, a, b);
        OpponentRow(a, width_, Opponent(y, 0, 0), Opponent(y, 0, 1), Opponent(y, 0, 2));
        OpponentRow(b, width_, Opponent(y, 1, 0), Opponent(y, 1, 1), Opponent(y, 1, 2));
        // Every channel's five planes blurred at once: the blur makes several rows side by side.
        const float* planes[kBlurredPlanes];
        float* blurred[kBlurredPlanes];
        for (int c = 0; c < 3; ++c) {
            const float* va = Opponent(y, 0, c);
            const float* vb = Opponent(y, 1, c);
            float* aa = products + size_t(3 * c) * size_t(width_);
            float* bb = aa + width_;
            float* ab = bb + width_;
            for (int x = 0; x < width_; ++x) {
                aa[x] = va[x] * va[x];
                bb[x] = vb[x] * vb[x];
                ab[x] = va[x] * vb[x];
            }
            const float* own[5] = {va, vb, aa, bb, ab};
            for (int kind = 0; kind < 5; ++kind) {
                planes[c * 5 + kind] = own[kind];
                blurred[c * 5 + kind] = Across(y, kind, c);
            }
        }
        BlurAcross(planes, kBlurredPlanes, width_, blurred);
    }

    // Compares the rows whose blur the rows made complete, and runs `alongside(0..count - 1)`
    // at the same time (they must not touch those rows).
    void Compare(int count, const std::function<void(int)>& alongside);

    int width_, height_;
    ScaleTarget target_;
    ScaleSweep* next_;
    QThreadPool& pool_;
    // kept: the chunk being made (and on a pool the one being compared beside it), with the
    // rows the blur reaches either side (a row that the next scale still halves is fed on
    // before it leaves).
    bool sequential_; // on the calling thread alone
    int chunk_, kept_, strip_;
    LargeFloats ring_;           // the last kept_ rows, by row modulo kept_
    std::vector<BlurDown> down_; // each blurred plane's columns
    int made_ = 0;               // rows made so far
    int stepped_ = -kBlurReach;  // the next output row of the columns' blur
    int compared_ = 0;           // rows compared so far
};

void ScaleSweep::Compare(int count, const std::function<void(int)>& alongside) {
    // A row's blur is complete once the rows it reaches below are made (or there are none).
    const int end = made_ == height_ ? height_ : std::max(compared_, made_ - kBlurEntering);
    const int first = compared_;
    if (end <= first) {
        ParallelFor(count, alongside, pool_);
        return;
    }
    const int rows = end - first;
    const int strips = (width_ + strip_ - 1) / strip_;
    const int sumStrips = (width_ + kSumColumns - 1) / kSumColumns;
    const int tileSide = kScoreTile >> target_.scale;
    // Each row's sums by kSumColumns, and piece by piece: a piece is where those columns and a
    // tile meet, so that no two strips add to the same one. Their rows lie together, apart from
    // the other threads'.
    const int piece = std::min(kSumColumns, tileSide);
    const int pieces = target_.tiles ? (width_ + piece - 1) / piece : 0;
    std::vector<MapSums> stripSums(size_t(rows) * size_t(sumStrips));
    std::vector<MapSums> rowPieces(size_t(rows) * size_t(pieces));
    // The heat at the finest scale: each map weighted by what its mean and 4-norm count for.
    const auto heatWeight = [](int channel, int map) {
        const size_t at = size_t(channel) * kScales * 6 + size_t(map);
        return float(kWeights[at] + kWeights[at + 3]);
    };
    // Strips of columns, each stepped down the rows and compared as it goes.
    ParallelFor(
        count + strips,
        [&](int item) {
            if (item < count) {
                alongside(item);
                return;
            }
            const int strip = item - count;
            const int from = strip * strip_, to = std::min(width_, from + strip_);
            const int columns = to - from;
            // Each plane's blurred rows of the strip, then the maps of a row.
            const int steps = end - stepped_;
            float* work = Scratch(1, size_t(5 * rows + 6) * size_t(strip_));
            const auto blurred = [&](int kind, int i) {
                return work + (size_t(kind) * size_t(rows) + size_t(i)) * size_t(strip_);
            };
            MapRows maps{};
            for (int i = 0; i < 6; ++i) {
                maps.v[i] = blurred(5, 0) + size_t(i) * size_t(strip_);
            }
            const auto stepCount = static_cast<size_t>(steps);
            std::vector<const float*> leaving(stepCount), entering(stepCount);
            std::vector<float*> out(stepCount);
            for (int c = 0; c < 3; ++c) {
                for (int kind = 0; kind < 5; ++kind) {
                    for (int n = stepped_; n < end; ++n) {
                        const size_t step = size_t(n - stepped_);
                        leaving[step] =
                            n - kBlurLeaving >= 0 ? Across(n - kBlurLeaving, kind, c) : nullptr;
                        entering[step] = n + kBlurEntering < height_
                                             ? Across(n + kBlurEntering, kind, c)
                                             : nullptr;
                        out[step] = n >= first ? blurred(kind, n - first) : nullptr;
                    }
                    down_[size_t(kind * 3 + c)].Steps(stepped_, steps, leaving.data(),
                                                      entering.data(), from, to, out.data());
                }
                for (int n = first; n < end; ++n) {
                    const int i = n - first;
                    ErrorMapsOfRow(Opponent(n, 0, c) + from, Opponent(n, 1, c) + from,
                                   blurred(0, i), blurred(1, i), blurred(2, i), blurred(3, i),
                                   blurred(4, i), columns, maps.v[0], maps.v[1], maps.v[2],
                                   maps.v[3], maps.v[4], maps.v[5]);
                    for (int x = from; x < to; x += piece) {
                        const int segment = std::min(piece, to - x);
                        MapSums& sums =
                            stripSums[size_t(x / kSumColumns) * size_t(rows) + size_t(i)];
                        for (int m = 0; m < 6; ++m) {
                            const double sum = SumOf(maps.v[m] + (x - from), segment);
                            sums.v[c][m] += sum;
                            if (pieces) {
                                rowPieces[size_t(x / piece) * size_t(rows) + size_t(i)].v[c][m] +=
                                    sum;
                            }
                        }
                    }
                    if (target_.heat) {
                        AddHeat(maps, heatWeight(c, 0), heatWeight(c, 1), heatWeight(c, 2), columns,
                                target_.heat + size_t(n) * size_t(width_) + size_t(from));
                    }
                }
            }
        },
        pool_);
    stepped_ = end;
    // Added in row and strip order, so that the sums do not depend on the threads.
    for (int i = 0; i < rows; ++i) {
        for (int strip = 0; strip < sumStrips; ++strip) {
            *target_.sums += stripSums[size_t(strip) * size_t(rows) + size_t(i)];
        }
        const size_t tileRow = size_t((first + i) / tileSide) * size_t(target_.tilesAcross);
        for (int p = 0; p < pieces; ++p) {
            (*target_.tiles)[tileRow + size_t(p * piece / tileSide)] +=
                rowPieces[size_t(p) * size_t(rows) + size_t(i)];
        }
    }
    compared_ = end;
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

namespace {

// The score of the copy's rows, in `copyColour`, against `original` in its own.
std::optional<PerceptualScore> ScoreRows(const QImage& original, const ScoreCopyRows& copyRows,
                                         const QColorSpace& copyColour, QThreadPool& pool,
                                         ScoreDetail detail, std::stop_token stop) {
    if (original.isNull() || stop.stop_requested()) {
        return std::nullopt;
    }
    // A picture held as RGB888 is read as it is (a batch's file, three bytes a pixel).
    const QImage a = original.format() == QImage::Format_RGB888
                         ? original
                         : original.convertToFormat(QImage::Format_RGB32);
    const LinearLight originalLight(original.colorSpace()), copyLight(copyColour);
    const std::vector<QSize> sizes = ScaleSizes(a.size());
    const size_t scaleCount = sizes.size();
    const int width = a.width(), height = a.height();
    const int tilesAcross = (width + kScoreTile - 1) / kScoreTile;
    const int tilesDown = (height + kScoreTile - 1) / kScoreTile;
    const size_t tileCount = size_t(tilesAcross) * size_t(tilesDown);

    PerceptualScore result;
    if (detail.heatMap) {
        result.heat.assign(size_t(width) * size_t(height), 0.0f);
    }
    std::vector<MapSums> sums(scaleCount);
    std::vector<std::vector<MapSums>> tiles(scaleCount);
    // Rows made and compared at a time: more for narrow pictures, whose rows are few floats,
    // so that the pool has fewer, larger rounds (their rings stay under 30 MB). With no threads
    // to share them (a batch's file, beside others), a few: the rings hold little more than
    // the blur reaches (a 12 MP picture's, 21 MB instead of 68), and the rows a strip reads
    // were made a moment before. The sums are the same.
    const int chunk = HasNoThreads(pool) ? 4 : width <= 2048 ? 64 : 32;
    // The scales' sweeps, each feeding the next: made from the coarsest up.
    std::vector<std::unique_ptr<ScaleSweep>> sweeps(scaleCount);
    for (size_t s = scaleCount; s-- > 0;) {
        if (detail.tiles) {
            tiles[s].resize(tileCount);
        }
        const ScaleTarget target{int(s), &sums[s], detail.tiles ? &tiles[s] : nullptr, tilesAcross,
                                 s == 0 && detail.heatMap ? result.heat.data() : nullptr};
        sweeps[s] = std::make_unique<ScaleSweep>(
            sizes[s], chunk, target, s + 1 < scaleCount ? sweeps[s + 1].get() : nullptr, pool);
    }
    // The copy's rows come one by one: a chunk of them is kept until the sweep takes it.
    std::vector<QRgb> copyChunk(size_t(chunk) * size_t(width));
    int chunkFirst = 0, rowsTaken = 0;
    bool stopped = false;
    const MakeRows fromPictures = [&](int y, float* linearA, float* linearB) {
        originalLight.Row(a, y, linearA);
        copyLight.Row(copyChunk.data() + size_t(y - chunkFirst) * size_t(width), width, linearB);
    };
    const bool read = copyRows(0, height, [&](int y, const QRgb* row) {
        if (stopped || y != rowsTaken || (stopped = stop.stop_requested())) {
            return;
        }
        std::copy_n(row, size_t(width), copyChunk.data() + size_t(y - chunkFirst) * size_t(width));
        ++rowsTaken;
        if (rowsTaken - chunkFirst == chunk || rowsTaken == height) {
            sweeps[0]->Feed(rowsTaken, fromPictures);
            chunkFirst = rowsTaken;
        }
    });
    if (!read || stopped || rowsTaken != height || stop.stop_requested()) {
        return std::nullopt;
    }
    std::vector<ScaleSums> scales;
    for (size_t s = 0; s < scaleCount; ++s) {
        scales.push_back({sums[s], double(sizes[s].width()) * sizes[s].height()});
    }
    result.score = ScoreOf(scales);
    if (detail.tiles) {
        result.tilesAcross = tilesAcross;
        for (size_t t = 0; t < tileCount; ++t) {
            // Each tile's footprint at each scale: its pixels counted for its mean.
            std::vector<ScaleSums> tile;
            const int tx = int(t % size_t(tilesAcross)), ty = int(t / size_t(tilesAcross));
            for (size_t s = 0; s < scaleCount; ++s) {
                const int side = kScoreTile >> s;
                const QRect footprint = QRect(tx * side, ty * side, side, side)
                                            .intersected(QRect(QPoint(0, 0), sizes[s]));
                tile.push_back({tiles[s][t], double(footprint.width()) * footprint.height()});
            }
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
