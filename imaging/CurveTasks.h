#pragma once

#include "JpegSettings.h"
#include "QualityCurve.h"

#include <QImage>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What a curve is computed for.
struct CurveRequest {
    QImage picture; // opaque RGB32
    JpegSettings settings;
    JpegMetadata metadata;
    std::vector<int> qualities; // in the order wanted
};

using CurveCancelled = std::shared_ptr<const std::atomic<bool>>;

// Queues the work of a curve on `pool` as small tasks, so that every point is spread over all
// of the pool's threads and the first qualities are done first. What every quality shares
// (colour conversion, downsampling, the forward DCT) is computed once and kept (2 bytes a
// sample); then each quality needs the library to code those blocks into a byte counter for
// its exact size, and to decode its pixels in strips, compared with the picture as they are
// made. `ready` is called on a worker thread for each point, in no particular order; once
// `cancelled` is set, nothing more is computed or delivered. Done when the pool is.
void QueueCurve(CurveRequest request, QThreadPool& pool, CurveCancelled cancelled,
                std::function<void(const CurvePoint&)> ready);

// The points of `request`, in the order of its qualities, computed on `threads` threads and
// waited for; a quality that could not be coded has none.
std::vector<std::optional<CurvePoint>> ComputeCurve(const CurveRequest& request, int threads);
