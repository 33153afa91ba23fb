#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <string>

// What the benchmark's parts share: its pictures, and the summary's lines.

// The test photos laid side by side until `size` is covered, made once a size.
const QImage& Picture(const QSize& size);

// One summary line: <name> value=<measured> target=<bound> cmp=<le|ge> ok=<yes|no> [more].
void PrintLine(const std::string& name, double value, double target, bool lessOrEqual,
               const std::string& more = {});
// "key=value" with the value in three decimals.
std::string Ms(const char* key, double value);

// The score target against a bisection made with cjpeg and djpeg (bench_target_score.cpp).
void RegisterTargetScore();
void PrintTargetScoreSummary();

// A batch of 96 large photos against cjpeg on the same files (bench_batch_cjpeg.cpp); its peak
// memory measured in a process of its own.
void RegisterBatchCjpeg();
int MeasureBatchPeakMemory();               // the batch, then its peak in MB on stdout
double BatchPeakMemoryMB(const char* self); // that, run as a process of its own
void PrintBatchCjpegSummary(double peakMB);

// The smallest file for a score against libjpeg's and mozjpeg's files over the Kodak photos, and
// the search's cost (bench_smallest.cpp); its peak memory measured in a process of its own.
void RegisterSmallest();
int MeasureSmallestPeakMemory(const QString& path); // the search on the picture at `path`
void PrintSmallestSummary(double floor24Ms, double floor2Ms, double curvePeakMB,
                          double smallestPeakMB);
