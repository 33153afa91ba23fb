#pragma once

#include "JpegSettings.h"
#include "QualityFigures.h"

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

// What a curve is computed for.
struct CurveRequest {
    QImage picture; // opaque RGB32
    JpegSettings settings;
    JpegMetadata metadata;
    std::vector<int> qualities; // in the order wanted
    bool scores = false;        // each point with its perceptual score
    DisplaySize display;        // where the measures judge the copies
};

// Queues the work of a curve on `pool` as small tasks, so that every point is spread over all
// of the pool's threads and the first qualities are done first. What every quality shares
// (colour conversion, downsampling, the forward DCT) is computed once and kept (2 bytes a
// sample); then each quality needs the library to code those blocks into a byte counter for
// its exact size, and to decode its pixels in strips, compared with the picture as they are
// made. `ready` is called on a worker thread for each point, in no particular order; once
// `stop` is requested, nothing more is computed or delivered. No task ever waits for another:
// the last to finish its part of a quality delivers the point. With scores, each quality's
// copy is also scored, one quality at a time (each score spread over the pool's free threads,
// its rows decoded from the shared blocks band by band), so that no copy is held whole.
// Judged on a display that scales them, each quality's copy is decoded whole instead, one
// quality at a time, scaled, and measured small.
// Pictures under an SSIM window's size take ComputeQualityFigures, one task per quality.
// `finished`, when given, is called once no task of the curve runs any more (at once when the
// picture cannot be coded).
void QueueCurve(CurveRequest request, QThreadPool& pool, std::stop_token stop,
                std::function<void(const QualityFigures&)> ready,
                std::function<void()> finished = {});

// The points of `request`, in the order of its qualities, computed on `pool` and waited for
// (never from one of its threads); a quality that could not be coded has none.
// `progress(done)`, when given, is called as each point is done, one call at a time. Once
// `stop` is requested the rest is left undone (those points are missing).
std::vector<std::optional<QualityFigures>>
ComputeCurve(const CurveRequest& request, QThreadPool& pool,
             const std::function<void(int done)>& progress = {}, std::stop_token stop = {});
