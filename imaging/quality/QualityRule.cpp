/*
 * Turns a rule into one quality by three routes: a fixed quality is taken as it is, a byte limit
 * goes to FindQualityWithin, and the other kinds go to FindQualityReaching with the measure
 * MeasureOf names. After a search, `stop` is tested before the result, since an empty result alone
 * cannot tell a stop from a picture that cannot be coded. A search brings back only what it
 * measured, so `withScore` adds one full pass over the quality chosen.
 */
#include "QualityRule.h"

#include "CurveTargets.h"
#include "JpegLimits.h"
#include "MeasureTarget.h"
#include "SizeTarget.h"

#include <vector>

namespace {

using Kind = QualityRule::Kind;
using Outcome = QualityChoice::Outcome;

QualityChoice Ended(Outcome outcome, const QualityFigures& figures = {}) {
    return {outcome, figures, {}};
}

QualityFigures BytesOnly(const QualityBytes& size) {
    QualityFigures figures;
    figures.quality = size.quality;
    figures.bytes = size.bytes;
    return figures;
}

// Kinds without a branch of their own give Ssim. That suits MinSsim, while Quality and MaxBytes do
// not get here because ChooseQuality returns for them first. A kind added later needs a branch
// unless it means SSIM.
Measure MeasureOf(Kind kind) {
    return kind == Kind::MinScore         ? Measure::Score
           : kind == Kind::MinWorstTile   ? Measure::WorstTile
           : kind == Kind::MaxButteraugli ? Measure::Butteraugli
                                          : Measure::Ssim;
}

} // namespace

QualityChoice ChooseQuality(const QImage& picture, const JpegMetadata& metadata,
                            const QualityRule& rule, QThreadPool& pool,
                            const std::function<void(int done)>& progress, std::stop_token stop,
                            bool withScore) {
    const auto figuresOf = [&](int quality) {
        const auto figures =
            ComputeQualityFigures(picture, quality, pool, rule.settings, metadata, stop, withScore,
                                  {}, nullptr, false, nullptr, rule.display);
        // A stopped computation also yields nothing, which would pass for NotCodable if `stop`
        // were not tested first.
        return stop.stop_requested() ? Ended(Outcome::Stopped)
               : figures             ? Ended(Outcome::Chosen, *figures)
                                     : Ended(Outcome::NotCodable);
    };
    if (rule.kind == Kind::Quality) {
        if (withScore) {
            return figuresOf(qRound(rule.value));
        }
        // Nothing to search or measure: the quality, where the picture can be coded.
        QualityFigures chosen;
        // The value is rounded to the nearest whole quality (74.6 gives 75). Bytes and measures
        // keep their zero or empty defaults, so a caller must not read them as measured.
        chosen.quality = qRound(rule.value);
        return JpegCanCode(picture.size()) && metadata.Fits() ? Ended(Outcome::Chosen, chosen)
                                                              : Ended(Outcome::NotCodable);
    }
    if (rule.kind == Kind::MaxBytes) {
        // The cast drops any fraction of a byte: 1000.9 allows 1000.
        const auto found = FindQualityWithin(picture, rule.settings, metadata, qint64(rule.value),
                                             pool, progress, stop);
        if (stop.stop_requested()) {
            return Ended(Outcome::Stopped);
        }
        if (!found) {
            return Ended(Outcome::NotCodable);
        }
        if (!found->within) {
            return Ended(Outcome::Unreachable, BytesOnly(found->smallest));
        }
        return withScore ? figuresOf(found->within->quality)
                         : Ended(Outcome::Chosen, BytesOnly(*found->within));
    }
    const Measure measure = MeasureOf(rule.kind);
    const auto found = FindQualityReaching(picture, rule.settings, metadata, rule.value, measure,
                                           pool, progress, stop, rule.display, {}, rule.lookAbove);
    if (stop.stop_requested()) {
        return Ended(Outcome::Stopped);
    }
    if (!found) {
        return Ended(Outcome::NotCodable);
    }
    if (!found->reaching) {
        return Ended(Outcome::Unreachable, found->best);
    }
    // The search measured one figure of each point: all of them, of the one chosen, when asked.
    const QualityFigures& answer = *found->reaching;
    QualityChoice choice = withScore ? figuresOf(answer.quality) : Ended(Outcome::Chosen, answer);
    if (measure == Measure::Butteraugli) { // the one figure the others leave out
        // Without `withScore` the choice already holds these two values, and copying them again
        // changes nothing.
        choice.figures.butteraugliMax = answer.butteraugliMax;
        choice.figures.butteraugliNorm3 = answer.butteraugliNorm3;
    }
    choice.fallingShortAbove = found->fallingShortAbove;
    return choice;
}
