#pragma once

#include "Butteraugli.h"
#include "DisplaySize.h"
#include "JpegSettings.h"
#include "PerceptualScore.h"

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>

// What a quality costs, for the whole picture: the exact size of the JPEG file Save writes,
// and how far its decoded copy is from the picture. The window's figures, each point of the
// curve and each row the command line prints.
struct QualityFigures {
    int quality = 0;
    qint64 bytes = 0;
    double psnr = 0;                 // dB, RGB
    double ssim = 0;                 // luma, 8x8 SSIM windows
    std::optional<double> score;     // the perceptual score (PerceptualScore.h), when asked for
    std::optional<double> worstTile; // with it, the lowest of its tiles' own scores
    std::optional<double> butteraugliMax, butteraugliNorm3; // Butteraugli.h, when asked for
    bool operator==(const QualityFigures&) const = default;
};

// Butteraugli's figures (Butteraugli.h) of the copy of `picture` at `quality` with `settings`,
// the copy decoded exactly in strips on the calling thread and the free ones of `pool`, then
// both measured as `display` shows them. Nothing when the picture cannot be coded or `stop` is
// requested.
std::optional<ButteraugliFigures> ComputeQualityButteraugli(const QImage& picture, int quality,
                                                            QThreadPool& pool,
                                                            const JpegSettings& settings = {},
                                                            std::stop_token stop = {},
                                                            DisplaySize display = {});

// Bits per pixel of a file of `bytes` for a picture of `size`.
double BitsPerPixel(qint64 bytes, const QSize& size);

// The figures of `picture` (opaque RGB32, as flattened onto white) at `quality` with
// `settings`, the size with `metadata` included: one encode of the whole picture for the
// size, and beside it the copy decoded exactly in strips, on the calling thread and the free
// ones of `pool`. This is the way for one quality; the curve's tasks (CurveTasks.h)
// give the same figures for many, sharing their work. Nothing when the picture cannot be
// coded or `stop` is requested. With `withScore` the perceptual score and its worst tile too,
// after the rest: `beforeScore`, when given, has the other figures as soon as they are known,
// and `scored`, when given, the score's tiles (and with `heatMap` its heat map). `copy`, when
// given, receives the whole copy they were measured on (before `beforeScore` is called), the
// very pixels a file of that quality decodes to. The picture and its copy are measured as
// `display` shows them (DisplaySize.h): the score's tiles and heat map are then of that size.
std::optional<QualityFigures>
ComputeQualityFigures(const QImage& picture, int quality, QThreadPool& pool,
                      const JpegSettings& settings = {}, const JpegMetadata& metadata = {},
                      std::stop_token stop = {}, bool withScore = false,
                      const std::function<void(const QualityFigures&)>& beforeScore = {},
                      PerceptualScore* scored = nullptr, bool heatMap = false,
                      QImage* copy = nullptr, DisplaySize display = {});
