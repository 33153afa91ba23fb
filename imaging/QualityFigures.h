#pragma once

#include "JpegSettings.h"

#include <QImage>

#include <functional>
#include <optional>

// What a quality costs, for the whole picture: the exact JPEG size with the program's
// encoder settings and how far the decoded copy is from the picture.
struct QualityFigures {
    int quality = 0;
    bool encoded = false; // false: the picture could not be coded as JPEG
    qint64 jpegBytes = 0;
    qint64 fileBytes = 0; // the picture file's own size
    double bitsPerPixel = 0;
    double psnr = 0; // dB, RGB
    double ssim = 0; // luma, 8x8 windows
};

// Computes the figures for `picture` (opaque RGB32, as flattened onto white) at `quality`
// with `settings`; the size is that of the file Save writes, `metadata` included.
// `superseded` is asked between the stages; when it answers true the work stops and nothing
// is returned.
std::optional<QualityFigures> ComputeQualityFigures(const QImage& picture, int quality,
                                                    qint64 fileBytes,
                                                    const std::function<bool()>& superseded,
                                                    const JpegSettings& settings = {},
                                                    const JpegMetadata& metadata = {});
