/*
 * Gathers what codings at one quality share, mostly by encoding an 8x8 picture with the real
 * settings and taking the resulting file apart. For progressive settings the scans are read from a
 * compressor set up the same way, and the tiny file's size, less its Huffman tables and
 * entropy-coded data, gives the bytes that no picture changes. Unless sizes alone are wanted, the
 * same encoder then writes a second tiny file, from which the strips' headers are cut. A step that
 * fails leaves the whole result empty, not partly filled.
 */
#include "QualityCoding.h"

#include "JpegEncoder.h"
#include "JpegMarkers.h"
#include "LibjpegSettings.h"
#include "ProgressiveCoding.h"

namespace {

// A file of an 8x8 grey picture: every header of the settings and metadata, the least data.
bool EncodeTinyPicture(JpegEncoder& encoder, int quality, const JpegSettings& settings,
                       const JpegMetadata& metadata) {
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    return encoder.Encode(tiny, tiny.rect(), quality, settings, metadata);
}

// The scan script does not depend on the picture's size.
std::optional<ProgressiveScript> ScriptFor(int quality, const JpegSettings& settings) {
    ProgressiveScript script;
    LibjpegCompressor library;
    const bool read = library.Run([&](jpeg_compress_struct& info) {
        SetUpCompressor(info, QSize(8, 8), quality, settings);
        // Tables are kept by component index, the same index a scan's `components` hold, so a
        // coder can look a table up straight from a scan.
        for (int c = 0; c < info.num_components && c < 4; ++c) {
            script.dcTable[size_t(c)] = info.comp_info[c].dc_tbl_no;
            script.acTable[size_t(c)] = info.comp_info[c].ac_tbl_no;
        }
        for (int i = 0; i < info.num_scans; ++i) {
            const jpeg_scan_info& scan = info.scan_info[i];
            ScriptScan entry{{}, scan.Ss, scan.Se, scan.Ah, scan.Al};
            // Only the first comps_in_scan entries of the library's fixed array mean anything.
            entry.components.assign(scan.component_index,
                                    scan.component_index + scan.comps_in_scan);
            script.scans.push_back(entry);
        }
    });
    // A failed run may leave the script half filled, so it is dropped whole.
    if (!read || script.scans.empty()) {
        return std::nullopt;
    }
    return script;
}

// The bytes of the file that do not depend on the blocks: everything but the Huffman tables and
// the entropy-coded data, as the encoder writes them for a tiny picture with the same settings.
std::optional<qint64> FixedBytes(JpegEncoder& encoder, int quality, const JpegSettings& settings,
                                 const JpegMetadata& metadata) {
    if (!EncodeTinyPicture(encoder, quality, settings, metadata)) {
        return std::nullopt;
    }
    qint64 variable = 0;
    const bool whole = WalkJpegFile(
        encoder.Data(), encoder.Size(),
        [&](int marker, size_t, size_t length) {
            if (marker == JpegMarker::kHuffmanTable) {
                // `length` counts its own two bytes but not the marker's two, hence the 2. A table
                // of 12 symbols has length 2 + 1 + 16 + 12 = 31 and takes 33 bytes, the same sum
                // that MakeTables adds back for a real picture.
                variable += qint64(2 + length);
            }
            return true;
        },
        [&](size_t at, size_t end) {
            variable += qint64(end - at);
            return true;
        });
    // After a walk cut short, data not yet seen would be taken for fixed bytes.
    if (!whole) {
        return std::nullopt;
    }
    return qint64(encoder.Size()) - variable;
}

// Null for settings that are not progressive, or when the library fails.
std::shared_ptr<const ProgressiveCoding> PrepareProgressiveCoding(JpegEncoder& encoder, int quality,
                                                                  const JpegSettings& settings,
                                                                  const JpegMetadata& metadata) {
    if (!settings.progressive) {
        return nullptr;
    }
    std::optional<ProgressiveScript> script = ScriptFor(quality, settings);
    const std::optional<qint64> fixed = FixedBytes(encoder, quality, settings, metadata);
    if (!script || !fixed) {
        return nullptr;
    }
    return std::make_shared<const ProgressiveCoding>(ProgressiveCoding{std::move(*script), *fixed});
}

} // namespace

std::optional<QualityCoding> PrepareQualityCoding(int quality, const JpegSettings& settings,
                                                  const JpegMetadata& metadata, CodingUse use) {
    if (!metadata.Fits()) {
        return std::nullopt;
    }
    QualityCoding coding{quality, settings, metadata, QualityTablesFor(quality), {}, 0, {}};
    JpegEncoder encoder(JpegEncoder::kSmallFiles); // of tiny pictures only
    if (settings.progressive) {
        coding.progressive = PrepareProgressiveCoding(encoder, quality, settings, metadata);
        if (!coding.progressive) {
            return std::nullopt;
        }
    }
    // Here stripHeaders stays empty and frameAt 0.
    if (use == CodingUse::SizesOnly) {
        return coding;
    }
    if (!EncodeTinyPicture(encoder, quality, settings.SamePixels(), {})) {
        return std::nullopt;
    }
    const qint64 scan = ScanDataOffset(encoder.Data(), encoder.Size());
    if (scan < 0) {
        return std::nullopt;
    }
    // The scan's own header is included, so entropy-coded data can follow these bytes directly.
    coding.stripHeaders.assign(encoder.Data(), encoder.Data() + scan);
    bool found = false;
    ForEachJpegSegment(coding.stripHeaders.data(), coding.stripHeaders.size(),
                       [&](int marker, size_t at, size_t length) {
                           // Returning false ends the walk at the first baseline frame header, so
                           // frameAt keeps its place; it is overwritten at each segment before
                           // that and means nothing unless `found`. The 8 bytes are the length
                           // (2), precision (1), height (2), width (2) and component count (1).
                           found = marker == JpegMarker::kBaselineFrame && length >= 8;
                           coding.frameAt = at;
                           return !found;
                       });
    if (!found) {
        return std::nullopt;
    }
    return coding;
}
