#pragma once

#include "JpegSettings.h"
#include "QualityFigures.h"

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <stop_token>
#include <vector>

// A rule that picks a picture's quality: a fixed quality, the highest whose file is at most N
// bytes, or the lowest whose SSIM, perceptual score or worst tile's score is at least s.
struct QualityRule {
    enum class Kind {
        Quality,
        MaxBytes,
        MinSsim,
        MinScore,
        MinWorstTile,
        MaxButteraugli
    } kind = Kind::Quality;
    double value = 75; // the quality, the bytes, the least SSIM or score, or the most distance
    JpegSettings settings;
    DisplaySize display; // where the measures judge the copies
    // A measure's target also looks above its answer, for qualities that fall short again
    // (FindQualityReaching's `lookAbove`).
    bool lookAbove = false;
};

// What a rule found for a picture.
struct QualityChoice {
    enum class Outcome { Chosen, Unreachable, NotCodable, Stopped } outcome = Outcome::Stopped;
    // Chosen: the quality chosen, with what its search measured of it (its size, or the
    // rule's measure; nothing for a fixed quality), or every figure with `withScore`. Unreachable:
    // what comes nearest as the search measured it, the smallest file or the best value of the
    // rule's measure.
    QualityFigures figures;
    // Chosen by a measure with `lookAbove`: the qualities above it found to fall short again.
    std::vector<int> fallingShortAbove;
};

// The quality `rule` picks for `picture` (opaque RGB32) and a file carrying `metadata`: a size
// rule measures sizes alone (SizeTarget.h), the others search the qualities by halving their
// range (MeasureTarget.h), all on
// `pool`, waited for (never from one of its threads). `progress(done)`, when given, is called
// as each quality is measured, one call at a time.
QualityChoice ChooseQuality(const QImage& picture, const JpegMetadata& metadata,
                            const QualityRule& rule, QThreadPool& pool,
                            const std::function<void(int done)>& progress, std::stop_token stop,
                            bool withScore);
