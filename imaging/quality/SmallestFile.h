#pragma once

#include "CurveTargets.h"
#include "DisplaySize.h"
#include "JpegSettings.h"
#include "QualityFigures.h"
#include "QualityRule.h"
#include "SmallestSearch.h"

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>

// The smallest standard JPEG whose measure reaches a target, searched per picture over what
// keeps every decoder able to read it (SmallestSearch.h): the tables, how the levels are
// chosen, the chroma subsampling, Huffman tables made for the file, baseline or progressive.
// Beside it, what libjpeg's own file with the settings asked for needs to reach the same
// target, so the saving can be said; when that file is smaller still, it is the one chosen.
struct SmallestFound {
    FileRecipe recipe;                      // chosen
    JpegSettings settings;                  // the recipe's
    QByteArray file;                        // its bytes, as written
    QualityFigures chosen;                  // its quality, exact size and the measure searched
    std::optional<QualityFigures> standard; // the asked settings' answer, when they reach it
    std::optional<PerceptualScore> scored;  // the chosen file's score in a detail asked for
    QImage copy; // the file's decode, when the search made it beside the file (else null)
};

// The decode of `found.file` (`picture` in size): the one the search made, taken, or else the
// file decoded now; null when it does not decode or `stop` is requested.
QImage TakeDecodedCopy(SmallestFound& found, QSize picture, std::stop_token stop = {});

// The smallest file of `picture` (opaque RGB32) carrying `metadata` whose `measure` meets
// `least` (Meets), judged on `display`. `asked` gives the standard to compare with; its grey
// asks for grey files only. On `pool` (waited for, never from one of its threads);
// `progress(done)` counts the files measured. Nothing when no setting reaches the target, the
// picture cannot be coded, or `stop` is requested.
std::optional<SmallestFound>
FindSmallestReaching(const QImage& picture, const JpegMetadata& metadata, const JpegSettings& asked,
                     double least, Measure measure, QThreadPool& pool,
                     const std::function<void(int done)>& progress = {}, std::stop_token stop = {},
                     DisplaySize display = {});

// The best-looking standard file of `picture` of at most `maxBytes`, over the same choices
// (FindBestRecipeWithin), judged on `display`. `standard` is the file with `asked` within the
// same size, scored too. Nothing when no file fits, the
// picture cannot be coded or `stop` is requested.
std::optional<SmallestFound> FindBestWithin(const QImage& picture, const JpegMetadata& metadata,
                                            const JpegSettings& asked, qint64 maxBytes,
                                            QThreadPool& pool,
                                            const std::function<void(int done)>& progress = {},
                                            std::stop_token stop = {}, DisplaySize display = {});

// The window's: the smallest file of `picture` scoring at least `standard` (the figures, score
// included, of libjpeg's own file with `asked` at a quality), with `standard` beside it, and
// that file itself when it is the smaller. `memory` (of this picture, metadata, the score and
// `display`) is kept from one quality to the next; `detail` gives `scored` when the file was
// measured in this search. Nothing when the standard has no score or `stop` is requested.
std::optional<SmallestFound>
FindSmallestBeside(const QImage& picture, const JpegMetadata& metadata, const JpegSettings& asked,
                   const QualityFigures& standard, QThreadPool& pool, SmallestMemory& memory,
                   ScoreDetail detail, std::stop_token stop = {}, DisplaySize display = {});

// The smallest file for a rule's look: a score, worst-tile, SSIM or Butteraugli target, or for a
// fixed quality the score libjpeg's own file at that quality has (with the rule's settings and
// display); for a size rule, the best look within that size (FindBestWithin). `target`, when
// given, receives what was searched for.
struct SmallestTarget {
    Measure measure = Measure::Score;
    double least = 0;    // the least value of `measure`, or the bytes
    bool bySize = false; // the best score within `least` bytes
};
std::optional<SmallestFound> FindSmallestFor(const QImage& picture, const JpegMetadata& metadata,
                                             const QualityRule& rule, QThreadPool& pool,
                                             const std::function<void(int done)>& progress = {},
                                             std::stop_token stop = {},
                                             SmallestTarget* target = nullptr);
