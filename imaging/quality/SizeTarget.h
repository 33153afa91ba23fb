#pragma once

#include "JpegSettings.h"

#include <QImage>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>

// A quality and the exact size of its file.
struct QualityBytes {
    int quality = 0;
    qint64 bytes = 0;
    bool operator==(const QualityBytes&) const = default;
};

// What a size target finds: the highest quality whose file fits, or, when none does, the
// smallest file (the higher quality of two the same size).
struct SizeTargetFound {
    std::optional<QualityBytes> within;
    QualityBytes smallest; // only when nothing is within
};

// The highest quality whose file of `picture` (opaque RGB32) with `settings` and `metadata` is
// at most `maxBytes`, with nothing else computed: sizes only, from quality 100 down, each in
// pieces of rows over `pool` (waited for, never from one of its threads). A file is not sure
// to shrink with its quality, so every quality above the one found is measured, and none below
// it; a progressive file known to be too large after its first pass is left there.
// `progress(done)`, when given, is called as each quality is measured, one call at a time.
// Nothing when the picture cannot be coded or `stop` is requested.
std::optional<SizeTargetFound>
FindQualityWithin(const QImage& picture, const JpegSettings& settings, const JpegMetadata& metadata,
                  qint64 maxBytes, QThreadPool& pool,
                  const std::function<void(int done)>& progress = {}, std::stop_token stop = {});
