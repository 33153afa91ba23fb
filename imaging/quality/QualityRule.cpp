#include "QualityRule.h"

#include "CurveTargets.h"
#include "CurveTasks.h"
#include "SizeTarget.h"

#include <vector>

namespace {

using Kind = QualityRule::Kind;
using Outcome = QualityChoice::Outcome;

QualityChoice Ended(Outcome outcome, const QualityFigures& figures = {}) {
    return {outcome, figures};
}

QualityFigures BytesOnly(const QualityBytes& size) {
    QualityFigures figures;
    figures.quality = size.quality;
    figures.bytes = size.bytes;
    return figures;
}

Measure MeasureOf(Kind kind) {
    return kind == Kind::MinScore       ? Measure::Score
           : kind == Kind::MinWorstTile ? Measure::WorstTile
                                        : Measure::Ssim;
}

} // namespace

QualityChoice ChooseQuality(const QImage& picture, const JpegMetadata& metadata,
                            const QualityRule& rule, QThreadPool& pool,
                            const std::function<void(int done)>& progress, std::stop_token stop,
                            bool withScore) {
    const auto figuresOf = [&](int quality) {
        const auto figures =
            ComputeQualityFigures(picture, quality, pool, rule.settings, metadata, stop, withScore);
        return stop.stop_requested() ? Ended(Outcome::Stopped)
               : figures             ? Ended(Outcome::Chosen, *figures)
                                     : Ended(Outcome::NotCodable);
    };
    if (rule.kind == Kind::Quality) {
        return figuresOf(qRound(rule.value));
    }
    if (rule.kind == Kind::MaxBytes) {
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
    const std::vector<int> qualities = AllQualities();
    const Measure measure = MeasureOf(rule.kind);
    const bool scores = measure != Measure::Ssim;
    std::vector<QualityFigures> curve;
    for (const auto& point : ComputeCurve({picture, rule.settings, metadata, qualities, scores},
                                          pool, progress, stop)) {
        if (stop.stop_requested()) {
            return Ended(Outcome::Stopped);
        }
        if (!point) {
            return Ended(Outcome::NotCodable);
        }
        curve.push_back(*point);
    }
    const std::optional<int> quality = LowestQualityReaching(curve, rule.value, measure);
    if (!quality) {
        return Ended(Outcome::Unreachable, Highest(curve, measure));
    }
    const QualityFigures& chosen = curve[size_t(*quality)];
    return withScore && !chosen.score ? figuresOf(*quality) : Ended(Outcome::Chosen, chosen);
}
