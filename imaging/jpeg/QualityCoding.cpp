#include "QualityCoding.h"

#include "JpegEncoder.h"
#include "JpegMarkers.h"
#include "ProgressiveSize.h"

std::optional<QualityCoding> PrepareQualityCoding(int quality, const JpegSettings& settings,
                                                  const JpegMetadata& metadata) {
    if (!metadata.Fits()) {
        return std::nullopt;
    }
    QualityCoding coding{quality, settings, metadata, QualityTablesFor(quality), {}, 0, {}};
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    JpegEncoder encoder;
    if (!encoder.Encode(tiny, tiny.rect(), quality, settings.SamePixels())) {
        return std::nullopt;
    }
    const qint64 scan = ScanDataOffset(encoder.Data(), encoder.Size());
    if (scan < 0) {
        return std::nullopt;
    }
    coding.stripHeaders.assign(encoder.Data(), encoder.Data() + scan);
    bool found = false;
    ForEachJpegSegment(coding.stripHeaders.data(), coding.stripHeaders.size(),
                       [&](int marker, size_t at, size_t length) {
                           found = marker == JpegMarker::kBaselineFrame && length >= 8;
                           coding.frameAt = at;
                           return !found;
                       });
    if (!found) {
        return std::nullopt;
    }
    if (settings.progressive) {
        coding.progressive = PrepareProgressiveCoding(quality, settings, metadata);
        if (!coding.progressive) {
            return std::nullopt;
        }
    }
    return coding;
}
