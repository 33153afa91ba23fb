#pragma once

#include "CurveTargets.h"
#include "JpegSettings.h"
#include "QualityFigures.h"

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

// What a measure's target finds: the lowest quality whose score, worst tile or SSIM reaches
// the target (whose Butteraugli distance comes down to it), or, when none does, the best value
// measured (the lower quality of two). Each point has its quality and its measure alone.
struct MeasureTargetFound {
    std::optional<QualityFigures> reaching;
    QualityFigures best; // only when nothing reaches
    // Looked for: the qualities above the one reaching that fall short again, lowest first.
    std::vector<int> fallingShortAbove;
};

// The lowest quality of `picture` (opaque RGB32) with `settings` and `metadata` whose
// `measure` meets `least` (Meets), searched rather than swept: the range 0..100 is halved at
// each quality measured (seven in all), as the measures grow with quality; with a `guess`,
// steps of 1, 2, 4, ... from it bracket the answer first (two qualities for a right guess). With
// none, a picture much larger than a megapixel takes its guess from the same search on a
// sample of it (SampleOf), unless `display` scales it, and steps where the sample's values,
// moved onto the picture's, say the answer lies (three qualities of it, often). Each quality
// is its copy, coded and decoded in strips, and that one measure, spread over `pool`
// (waited for, never from one of its threads): no file is made. `progress(done)`, when given, is
// called as each quality is measured, one call at a time. The measure is of the picture and its
// copies as `display` shows them. Nothing when the picture cannot be coded or `stop` is requested.
// On a picture too small for a sample, the qualities below the answer are measured while they
// lie within DipReach of the target, for a lower quality that reaches it where the curve dips
// (LowestMeetingBelow). With `lookAbove`, the qualities above the answer are measured too, for
// where the measure dips back below the target: from the answer up, while the value before
// lies within DipReach of the target (QualitiesShortAbove).
std::optional<MeasureTargetFound>
FindQualityReaching(const QImage& picture, const JpegSettings& settings,
                    const JpegMetadata& metadata, double least, Measure measure, QThreadPool& pool,
                    const std::function<void(int done)>& progress = {}, std::stop_token stop = {},
                    DisplaySize display = {}, std::optional<int> guess = {},
                    bool lookAbove = false);

// How near the target a value must lie for the quality next to it to be measured: on a picture
// with a sample, a little more than the largest fall from one quality to the next measured on
// photos (0.45 of a score above quality 20, a few hundredths of a decibel); four times that on
// a smaller picture, whose curve dips deeper.
double DipReach(Measure measure, QSize picture);

// The one `measure` of `copy` against the picture as `display` shows it (`seenPicture`: the
// picture SeenOn that display), as a point of `quality` with nothing else filled in. Nothing
// when the copy is null, the measure fails or `stop` is requested.
std::optional<QualityFigures> MeasureOfCopy(const QImage& seenPicture, const QImage& copy,
                                            int quality, Measure measure, DisplaySize display,
                                            QThreadPool& pool, std::stop_token stop = {});
