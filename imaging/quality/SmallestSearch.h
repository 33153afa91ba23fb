#pragma once

#include "CurveTargets.h"
#include "DisplaySize.h"
#include "LevelsFile.h"
#include "QualityFigures.h"
#include "SmallestMemory.h"

#include <QByteArray>
#include <QImage>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>

// The search for the smallest standard file over the ways of choosing its levels: published
// tables, each scaled by quality (chroma's apart where that pays), levels chosen by rate and
// distortion, and each subsampling. Every file is written by libjpeg from its levels, and its
// measure is that of the library's decode of those very bytes.

// A file found: how it is made, its bytes (metadata included) and what was measured of it.
struct RecipeFile {
    FileRecipe recipe;
    QByteArray bytes;
    QualityFigures figures; // the recipe's quality, the bytes' size, and the measure searched
    std::optional<PerceptualScore> scored; // the score in the detail asked for, when measured so
    // Made beside a file measured for the window: its decode (the pixels of the progressive
    // file's too; up to 8.4 MP), and the same levels in progressive scans; empty when not made.
    QImage copy;
    QByteArray progressive;
};

// The smallest file of `picture` (opaque RGB32) carrying `metadata` whose `measure` meets
// `least` (Meets) on `display`; grey files only with `grey`. A large picture's ways are first
// tried on a sample of its tiles, and the picture itself searched with the best of them; the
// chosen one is written baseline or progressive, whichever is smaller. On the calling thread
// and the free ones of `pool`; `progress(done)` counts the files measured. With `memory` (of
// this picture, metadata, measure and display), what earlier searches measured is not measured
// again, and a target near one searched before tries only the ways best there. With `detail`,
// a score or worst-tile search scores in that detail, and the file found has it in `scored`
// when it was measured in this search. Nothing when no way reaches the target, the picture
// cannot be coded or `stop` is requested.
std::optional<RecipeFile> FindSmallestRecipe(const QImage& picture, const JpegMetadata& metadata,
                                             bool grey, double least, Measure measure,
                                             QThreadPool& pool,
                                             const std::function<void(int done)>& progress = {},
                                             std::stop_token stop = {}, DisplaySize display = {},
                                             SmallestMemory* memory = nullptr,
                                             ScoreDetail detail = {});

// Where to start searching for libjpeg's own file with `settings` reaching `least`, from a
// search that kept `memory`: the lowest quality found meeting it by the way that makes the same
// pixels (its tables, plain rounding, that subsampling) on the picture itself, or else a little
// below the one found on its sample. None when that way was not searched or met it nowhere.
std::optional<int> StandardQualityGuess(SmallestMemory& memory, const JpegSettings& settings,
                                        double least, Measure measure);

// The best-scoring file of `picture` of at most `maxBytes`: for each way, the highest quality
// whose file fits, then the score of each on `display`; of two alike, the smaller file.
std::optional<RecipeFile> FindBestRecipeWithin(const QImage& picture, const JpegMetadata& metadata,
                                               bool grey, qint64 maxBytes, QThreadPool& pool,
                                               const std::function<void(int done)>& progress = {},
                                               std::stop_token stop = {}, DisplaySize display = {});
