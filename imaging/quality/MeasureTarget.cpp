#include "MeasureTarget.h"

#include "QualitySearch.h"

#include "Butteraugli.h"
#include "DisplaySize.h"
#include "Fidelity.h"
#include "JpegLimits.h"
#include "JpegReencoding.h"
#include "PerceptualScore.h"
#include "PictureSample.h"

#include <cmath>
#include <map>

namespace {

// The score (with `measure` its worst tile) of a quality as a point with nothing else filled in.
std::optional<QualityFigures> ScorePoint(int quality, const std::optional<PerceptualScore>& score,
                                         Measure measure) {
    if (!score) {
        return std::nullopt;
    }
    QualityFigures point;
    point.quality = quality;
    point.score = score->score;
    if (measure == Measure::WorstTile) {
        point.worstTile = score->tileScores[size_t(score->WorstTile())];
    }
    return point;
}

} // namespace

std::optional<QualityFigures> MeasureOfCopy(const QImage& seenPicture, const QImage& copy,
                                            int quality, Measure measure, DisplaySize display,
                                            QThreadPool& pool, std::stop_token stop) {
    if (copy.isNull() || stop.stop_requested()) {
        return std::nullopt;
    }
    const QImage seenCopy = SeenOn(copy, display, pool);
    QualityFigures point;
    point.quality = quality;
    if (measure == Measure::Butteraugli) {
        const auto distance = ComputeButteraugli(seenPicture, seenCopy, pool);
        if (!distance) {
            return std::nullopt;
        }
        point.butteraugliMax = distance->maxDistance;
        point.butteraugliNorm3 = distance->norm3;
        return point;
    }
    if (measure == Measure::Ssim || measure == Measure::Psnr) {
        const FidelityFigures fidelity = CompareFidelity(seenPicture, seenCopy, pool);
        point.psnr = fidelity.psnr;
        point.ssim = fidelity.ssim;
        return point;
    }
    return ScorePoint(quality,
                      ComputePerceptualScore(seenPicture, seenCopy, pool,
                                             {measure == Measure::WorstTile, false}, stop),
                      measure);
}

namespace {

// What a step of the search measures: the copy of that quality (no file: its size is not
// asked for).
std::optional<QualityFigures> MeasureOfQuality(const QImage& picture, const QImage& seenPicture,
                                               int quality, const JpegSettings& settings,
                                               Measure measure, DisplaySize display,
                                               QThreadPool& pool, std::stop_token stop) {
    if ((measure == Measure::Score || measure == Measure::WorstTile) &&
        !display.Scales(picture.size())) {
        // Scored as the copy's rows are made, the copy never held whole.
        const ScoreCopyRows copyRows = [&](int first, int end,
                                           const std::function<void(int, const QRgb*)>& take) {
            return ExactJpegCopyRows(picture, quality, settings.SamePixels(), first, end, pool,
                                     stop, take);
        };
        return ScorePoint(quality,
                          ComputePerceptualScore(picture, copyRows, pool,
                                                 {measure == Measure::WorstTile, false}, stop),
                          measure);
    }
    const QImage copy =
        ExactJpegCopy(picture, quality, picture.rect(), pool, settings.SamePixels(), stop);
    return MeasureOfCopy(seenPicture, copy, quality, measure, display, pool, stop);
}

// The search of FindQualityReaching, led by `like` (a sample's values), with the values it
// measured given to `values`. Within `reach` of the target, it walks below its answer for a
// lower one (`lookBelow`) and looks above it for where the measure falls short again
// (`lookAbove`).
struct SearchWalks {
    double reach = 0;
    bool lookBelow = false, lookAbove = false;
};
std::optional<MeasureTargetFound>
SearchQualities(const QImage& picture, const JpegSettings& settings, double least, Measure measure,
                QThreadPool& pool, const std::function<void(int done)>& progress,
                std::stop_token stop, DisplaySize display, std::optional<int> guess,
                const std::map<int, double>& like, std::map<int, double>* values,
                SearchWalks walks = {}) {
    const QImage seenPicture = SeenOn(picture, display, pool);
    std::map<int, QualityFigures> measured;
    const auto valueAt = [&](int quality) -> std::optional<double> {
        const auto figures =
            MeasureOfQuality(picture, seenPicture, quality, settings, measure, display, pool, stop);
        if (!figures || stop.stop_requested()) {
            return std::nullopt;
        }
        measured[quality] = *figures;
        if (progress) {
            progress(int(measured.size()));
        }
        return ValueOf(*figures, measure);
    };
    auto high = LowestQualityMeeting(valueAt, least, measure, guess, false, like);
    if (!high) {
        return std::nullopt;
    }
    std::map<int, double> known; // the values measured, by quality
    for (const auto& [quality, figures] : measured) {
        known[quality] = ValueOf(figures, measure);
    }
    if (*high <= 100 && walks.lookBelow) {
        high = LowestMeetingBelow(valueAt, *high, least, measure, walks.reach, known);
        if (!high) {
            return std::nullopt;
        }
    }
    if (values) {
        *values = known;
    }
    if (*high <= 100) {
        MeasureTargetFound found{measured[*high], {}, {}};
        if (walks.lookAbove) {
            found.fallingShortAbove =
                QualitiesShortAbove(valueAt, *high, least, measure, walks.reach, known);
        }
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        return found;
    }
    MeasureTargetFound found;
    std::vector<QualityFigures> points; // in quality order
    for (const auto& [quality, figures] : measured) {
        points.push_back(figures);
    }
    found.best = Highest(points, measure);
    return found;
}

} // namespace

std::optional<MeasureTargetFound>
FindQualityReaching(const QImage& picture, const JpegSettings& settings,
                    const JpegMetadata& metadata, double least, Measure measure, QThreadPool& pool,
                    const std::function<void(int done)>& progress, std::stop_token stop,
                    DisplaySize display, std::optional<int> guess, bool lookAbove) {
    if (!JpegCanCode(picture.size()) || !metadata.Fits()) {
        return std::nullopt;
    }
    // A large picture's search starts where the target lies on a sample of it, and steps where
    // the sample's values, moved onto the picture's, say the answer lies (also when the sample
    // never reaches the target): a megapixel's seven measures cost less than the three or four
    // of the whole picture they save.
    std::map<int, double> like;
    if (!guess && IsSampled(picture.size()) && !display.Scales(picture.size())) {
        const auto onSample = SearchQualities(SampleOf(picture), settings, least, measure, pool, {},
                                              stop, display, {}, {}, &like);
        if (onSample && onSample->reaching) {
            guess = onSample->reaching->quality;
        }
    }
    // A picture too small for a sample costs little to measure, and its curve dips the most:
    // it is walked below its answer too. A larger one's curve is smoother, and each of its
    // measures costs as much as the sample's whole search.
    const SearchWalks walks{DipReach(measure, picture.size()), !IsSampled(picture.size()),
                            lookAbove};
    return SearchQualities(picture, settings, least, measure, pool, progress, stop, display, guess,
                           like, nullptr, walks);
}

double DipReach(Measure measure, QSize picture) {
    const double factor = IsSampled(picture) ? 1 : 4; // a small picture's dips are deeper
    switch (measure) {
    case Measure::Score:
    case Measure::WorstTile:
        return 0.5 * factor;
    case Measure::Ssim:
        return 0.0005 * factor;
    case Measure::Psnr:
    case Measure::Butteraugli:
        return 0.05 * factor;
    }
    return 0;
}
