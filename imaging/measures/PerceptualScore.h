#pragma once

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

// A perceptual score of a copy against its original, on the scale of SSIMULACRA 2.1: 100 is
// no visible difference, 90 invisible even when flipping between them, 80 invisible side by
// side at 1:1, 70 visible but not annoying, 50 medium, 30 low; strong damage goes below 0.
//
// Both pictures go to linear light and, at six scales (each half the size of the one before,
// by 2x2 averages in linear light), to an opponent colour space built on the eye's cones.
// There each channel is compared by local means, variances and covariance (a Gaussian of
// sigma 1.5): an SSIM without its luminance term, "ringing" (edges in the copy where the
// original is smooth) and "blur" (edges of the original the copy lost). Each of those maps is
// pooled as its mean and its 4-norm, and the 108 pooled values are weighted into the score.

// The side of the tiles the worst place is looked for in, in pixels of the picture.
constexpr int kScoreTile = 256;

struct PerceptualScore {
    double score = 100;

    // With `tiles`: each tile's own score (the same pooling over its footprint at every
    // scale), row by row, `tilesAcross` to a row; the worst is the lowest.
    int tilesAcross = 0;
    std::vector<double> tileScores;
    int WorstTile() const;                          // its index; -1 without tiles
    QRect TileRect(int index, QSize picture) const; // in the picture's pixels

    // With `heatMap`: how much each pixel of the finest scale adds to the error (0: nothing),
    // row by row, the picture's width to a row.
    std::vector<float> heat;
};

struct ScoreDetail {
    bool tiles = false;
    bool heatMap = false;
};

// The score of `copy` against `original` (opaque RGB32 pictures of the same size), computed
// from the top down, a chunk of rows at a time, on the calling thread and the free ones of
// `pool`; the same on any number of threads. Nothing when the sizes differ, a
// picture is empty, or `stop` is requested. A picture under 8 pixels in a side is scored at
// its own scale alone.
std::optional<PerceptualScore> ComputePerceptualScore(const QImage& original, const QImage& copy,
                                                      QThreadPool& pool, ScoreDetail detail = {},
                                                      std::stop_token stop = {});

// The copy's rows [first, end) given to `take` one by one, in order (opaque RGB32, the
// picture's width), on the calling thread; false when they cannot be had (stopped, or their
// decoder failed). The score asks once, for all rows.
using ScoreCopyRows = std::function<bool(int first, int end,
                                         const std::function<void(int y, const QRgb* row)>& take)>;

// The same, with the copy's rows made as they are needed, so that the copy is never held
// whole: only the last rows the blur still reaches. The original may also be RGB888, read as
// it is.
std::optional<PerceptualScore> ComputePerceptualScore(const QImage& original,
                                                      const ScoreCopyRows& copyRows,
                                                      QThreadPool& pool, ScoreDetail detail = {},
                                                      std::stop_token stop = {});
