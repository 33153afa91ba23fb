#pragma once

#include "QualityFigures.h"

#include <QString>

#include <optional>
#include <vector>

// The order the qualities of a curve are computed in: the coarse curve first (0, 10, ...,
// 100), then the rest.
std::vector<int> CurveQualityOrder();
// Every quality, 0 .. 100, in order.
std::vector<int> AllQualities();

// What a quality target is measured in: the perceptual score, the score of its worst tile,
// SSIM, PSNR (dB), or Butteraugli's maximum distance (the one where lower is better).
enum class Measure { Score, WorstTile, Ssim, Psnr, Butteraugli };
// A point's value in `measure`; NaN for a score or distance that was not computed.
double ValueOf(const QualityFigures& point, Measure measure);
// Whether `value` meets a target of `bound` in `measure`: at least it, or for a distance at
// most.
bool Meets(double value, double bound, Measure measure);
// How far `value` lies beyond a target of `bound` in `measure`, on the side that meets it
// (short of it: below 0).
double MarginBeyond(double value, double bound, Measure measure);

// The highest quality whose file is at most `maxBytes`, and the lowest whose `measure` is at
// least `least`, among the computed points. Every point is checked: neither size nor the
// measures are sure to grow with quality.
std::optional<int> HighestQualityWithin(const std::vector<QualityFigures>& curve, qint64 maxBytes);
std::optional<int> LowestQualityReaching(const std::vector<QualityFigures>& curve, double least,
                                         Measure measure = Measure::Ssim);
// The qualities above `quality` whose `measure` falls short of `least` again, lowest first:
// where the curve dips back below the target above its answer.
std::vector<int> QualitiesFallingShortAbove(const std::vector<QualityFigures>& curve, int quality,
                                            double least, Measure measure = Measure::Ssim);

// What a curve can reach when a target is not met: its smallest file, and its best value of
// `measure`, the highest (the lowest distance), the lower quality where two are equal. `curve` must
// not be empty.
QualityFigures SmallestFile(const std::vector<QualityFigures>& curve);
QualityFigures Highest(const std::vector<QualityFigures>& curve, Measure measure = Measure::Ssim);

// A file size as people write it: "200K", "200 KB", "2M", "1.5 MB", "5000B" (1 K = 1000
// bytes); a bare number counts in `bareUnit` bytes. Nothing, when it is no size above 0.
std::optional<qint64> ParseByteSize(const QString& text, qint64 bareUnit);
