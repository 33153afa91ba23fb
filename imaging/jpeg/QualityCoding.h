#pragma once

#include "JpegQuantisation.h"
#include "JpegSettings.h"

#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

struct ProgressiveCoding; // ProgressiveSize.h

// A file's size in bytes; not `exact`, a bound below it (ProgressiveFileBytes says when).
struct CodedSize {
    qint64 bytes = 0;
    bool exact = true;
    bool operator==(const CodedSize&) const = default;
};

// What every coding of a picture's shared blocks (PictureDct.h) at one quality with one set of
// settings and metadata shares, made once and handed to each size and each strip: the
// library's quantisation tables; the headers of a baseline file of the same pixels with no
// entropy-coded data, which the decoder reads each strip from; and with progressive settings,
// the library's scans and the file's bytes that do not depend on the blocks.
struct QualityCoding {
    int quality = 0;
    JpegSettings settings;
    JpegMetadata metadata;
    QualityTables tables;
    std::vector<uchar> stripHeaders; // up to the scan data, for an 8x8 picture; none: sizes only
    size_t frameAt = 0;              // where the frame header lies in them
    std::shared_ptr<const ProgressiveCoding> progressive;
};

// The set-up for `quality` (0..100) with `settings` and `metadata`, for sizes and pixels or
// (without the strips' headers) sizes alone; nothing when the library cannot code them
// (metadata too large for its markers).
enum class CodingUse { SizesAndPixels, SizesOnly };
std::optional<QualityCoding> PrepareQualityCoding(int quality, const JpegSettings& settings,
                                                  const JpegMetadata& metadata = {},
                                                  CodingUse use = CodingUse::SizesAndPixels);
