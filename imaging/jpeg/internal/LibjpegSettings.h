#pragma once

#include "JpegMarkers.h"
#include "JpegSettings.h"
#include "Libjpeg.h"

#include <QSize>

// The compressor set up as `cjpeg -baseline -quality Q` with the settings' switches, for an
// RGB32 picture of `size` (`packed`: RGB888, three bytes a pixel).
inline void SetUpCompressor(jpeg_compress_struct& info, const QSize& size, int quality,
                            const JpegSettings& settings, bool packed = false) {
    info.image_width = static_cast<JDIMENSION>(size.width());
    info.image_height = static_cast<JDIMENSION>(size.height());
    info.input_components = packed ? 3 : 4;
    info.in_color_space = packed ? JCS_RGB : kRgb32ColourSpace;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE); // baseline quantisation tables
    if (settings.subsampling == JpegSettings::Subsampling::Grey) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    }
    const SubsamplingMode& mode = ModeOf(settings.subsampling);
    info.comp_info[0].h_samp_factor = mode.lumaAcross;
    info.comp_info[0].v_samp_factor = mode.lumaDown;
    for (int c = 1; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    info.optimize_coding = settings.optimizeHuffman ? TRUE : FALSE;
    if (settings.progressive) {
        jpeg_simple_progression(&info);
    }
    info.dct_method = JDCT_ISLOW;
}

// The EXIF block, then the colour profile, right after the JFIF header.
inline void WriteMetadata(jpeg_compress_struct& info, const JpegMetadata& metadata) {
    if (!metadata.exif.isEmpty()) {
        jpeg_write_marker(&info, JpegMarker::kExif,
                          reinterpret_cast<const JOCTET*>(metadata.exif.constData()),
                          static_cast<unsigned>(metadata.exif.size()));
    }
    if (!metadata.iccProfile.isEmpty()) {
        jpeg_write_icc_profile(&info,
                               reinterpret_cast<const JOCTET*>(metadata.iccProfile.constData()),
                               static_cast<unsigned>(metadata.iccProfile.size()));
    }
}
