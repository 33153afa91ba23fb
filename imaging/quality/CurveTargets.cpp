/*
 * Answers questions about a curve, a set of computed points each holding a quality with its file
 * size and measures: which quality meets a size or measure target, where the curve dips again, and
 * what it can reach at best. ValueOf, Meets and MarginBeyond hide that Butteraugli is better when
 * lower, so the searches need no case of their own for it. The searches scan all points and accept
 * them in whatever order they were computed.
 */
#include "CurveTargets.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numeric>

std::vector<int> CurveQualityOrder() {
    std::vector<int> order;
    for (int quality = 0; quality <= 100; quality += 10) {
        order.push_back(quality);
    }
    // Skips the tens already listed, so the 11 coarse qualities and these 90 give each of the 101
    // once.
    for (int quality = 1; quality <= 100; ++quality) {
        if (quality % 10 != 0) {
            order.push_back(quality);
        }
    }
    return order;
}

std::vector<int> AllQualities() {
    std::vector<int> qualities(101);
    std::iota(qualities.begin(), qualities.end(), 0);
    return qualities;
}

std::optional<int> HighestQualityWithin(const std::vector<QualityFigures>& curve, qint64 maxBytes) {
    std::optional<int> best;
    for (const QualityFigures& point : curve) {
        // With a limit of 5000 bytes and files of 4900 (quality 40), 5100 (50) and 5000 (60), the
        // answer is 60. Nothing is returned when no file fits.
        if (point.bytes <= maxBytes && (!best || point.quality > *best)) {
            best = point.quality;
        }
    }
    return best;
}

double ValueOf(const QualityFigures& point, Measure measure) {
    switch (measure) {
    case Measure::Score:
        // NaN stands for a missing figure because comparisons with it are false, so Meets rejects
        // such a point for either direction.
        return point.score.value_or(std::nan(""));
    case Measure::WorstTile:
        return point.worstTile.value_or(std::nan(""));
    case Measure::Psnr:
        return point.psnr;
    case Measure::Butteraugli:
        return point.butteraugliMax.value_or(std::nan(""));
    case Measure::Ssim:
        break;
    }
    return point.ssim;
}

bool Meets(double value, double bound, Measure measure) {
    return measure == Measure::Butteraugli ? value <= bound : value >= bound;
}

double MarginBeyond(double value, double bound, Measure measure) {
    return measure == Measure::Butteraugli ? bound - value : value - bound;
}

std::optional<int> LowestQualityReaching(const std::vector<QualityFigures>& curve, double least,
                                         Measure measure) {
    std::optional<int> best;
    for (const QualityFigures& point : curve) {
        // For a least SSIM of 0.98 and values 0.981 (quality 70), 0.979 (72) and 0.985 (75) this
        // gives 70; QualitiesFallingShortAbove then lists 72.
        if (Meets(ValueOf(point, measure), least, measure) && (!best || point.quality < *best)) {
            best = point.quality;
        }
    }
    return best;
}

std::vector<int> QualitiesFallingShortAbove(const std::vector<QualityFigures>& curve, int quality,
                                            double least, Measure measure) {
    std::vector<int> shortOf;
    for (const QualityFigures& point : curve) {
        // A point without the figure meets nothing, so it is listed too.
        if (point.quality > quality && !Meets(ValueOf(point, measure), least, measure)) {
            shortOf.push_back(point.quality);
        }
    }
    // The curve may come in coarse-first order, so the list has to be sorted.
    std::sort(shortOf.begin(), shortOf.end());
    return shortOf;
}

QualityFigures SmallestFile(const std::vector<QualityFigures>& curve) {
    return *std::min_element(curve.begin(), curve.end(), [](const auto& a, const auto& b) {
        // Of equally small files the higher quality wins: 900 bytes at both 3 and 5 gives 5.
        return a.bytes < b.bytes || (a.bytes == b.bytes && a.quality > b.quality);
    });
}

QualityFigures Highest(const std::vector<QualityFigures>& curve, Measure measure) {
    // For a distance the best is the lowest.
    const double sign = measure == Measure::Butteraugli ? -1 : 1;
    return *std::max_element(curve.begin(), curve.end(), [=](const auto& a, const auto& b) {
        const double x = sign * ValueOf(a, measure), y = sign * ValueOf(b, measure);
        // Ranking the higher quality as the lesser on a tie makes the maximum the lower one. The
        // NaN test lets a point without the figure give way to one that has it.
        return std::isnan(x) || x < y || (x == y && a.quality > b.quality);
    });
}

std::optional<qint64> ParseByteSize(const QString& text, qint64 bareUnit) {
    static const QRegularExpression size(
        QStringLiteral(R"(^\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*([kKmM]?)([bB]?)\s*$)"));
    const QRegularExpressionMatch match = size.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString prefix = match.captured(2).toUpper();
    // A prefix decides before the "B" is looked at. With a bareUnit of 1000, "200" is 200000
    // bytes, "200B" is 200 and "1.5 MB" is 1500000.
    const double unit = prefix == "K"                 ? 1e3
                        : prefix == "M"               ? 1e6
                        : match.captured(3).isEmpty() ? double(bareUnit)
                                                      : 1.0;
    const double bytes = match.captured(1).toDouble() * unit;
    // The upper bound lies just under the largest qint64, about 9.22e18, so the cast below cannot
    // overflow. "0.5B" is refused as less than one byte.
    if (!std::isfinite(bytes) || bytes < 1 || bytes > 9e18) {
        return std::nullopt;
    }
    // Rounds down, so a limit is not raised above what was typed: "1.2345K" gives 1234.
    return static_cast<qint64>(std::floor(bytes));
}
