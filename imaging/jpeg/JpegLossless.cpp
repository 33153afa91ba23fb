/*
 * Works on quantised coefficients instead of pixels: one decompressor reads the source's header
 * and coefficient arrays, and a compressor run nested inside its run writes those same arrays out
 * again. The arrays belong to the decompressor, so it may only be finished after the compressor
 * is. The output gathers in parts in memory and is joined into one array at the end.
 */
#include "JpegLossless.h"

#include "JpegMarkers.h"
#include "Libjpeg.h"

#include <cstring>

namespace {

// The length decides whether the name's closing zero counts: 5 takes in the zero after "JFIF", but
// just the letters of "Adobe".
bool StartsWith(const jpeg_marker_struct& marker, const char* name, size_t length) {
    return marker.data_length >= length && std::memcmp(marker.data, name, length) == 0;
}

} // namespace

std::optional<QByteArray> RecodeJpegLosslessly(const QByteArray& source,
                                               const LosslessOptions& options, QSize* refused,
                                               QString* damage) {
    LibjpegDecompressor decompressor;
    LibjpegCompressor compressor;
    MemorySource input;
    MemoryDestination output;
    input.SetBytes(reinterpret_cast<const uchar*>(source.constData()), size_t(source.size()));
    bool recoded = false;
    const bool read = decompressor.Run([&](jpeg_decompress_struct& in) {
        input.Attach(in);
        if (options.keepMetadata) {
            // Saving must be asked for before the header is read, as the library skips markers
            // nobody wanted. A limit of 0xFFFF cuts nothing, since a segment holds at most 65533
            // bytes of data.
            jpeg_save_markers(&in, JpegMarker::kComment, 0xFFFF);
            for (int app = 0; app < 16; ++app) {
                jpeg_save_markers(&in, JpegMarker::kApp0 + app, 0xFFFF);
            }
        }
        jpeg_read_header(&in, TRUE);
        const QSize size(int(in.image_width), int(in.image_height));
        // Widened before multiplying: 65500 x 65500 is 4,290,250,000, more than an int holds.
        if (options.maxPixels > 0 && qint64(size.width()) * size.height() > options.maxPixels) {
            if (refused) {
                *refused = size;
            }
            jpeg_abort_decompress(&in);
            return; // the coefficients are never allocated
        }
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
        recoded = compressor.Run([&](jpeg_compress_struct& out) {
            output.Attach(out);
            // This also resets the compressor to its defaults, so the Huffman and progression
            // choices have to come after it.
            jpeg_copy_critical_parameters(&in, &out);
            out.optimize_coding = TRUE;
            if (options.progressive) {
                jpeg_simple_progression(&out);
            }
            // Starts the file and its JFIF or Adobe header; extra markers are accepted only
            // between this call and the finish.
            jpeg_write_coefficients(&out, coefficients);
            // The source's markers after the headers the library writes itself, leaving out
            // a JFIF or Adobe marker it has just written.
            for (const jpeg_marker_struct* marker = in.marker_list; marker; marker = marker->next) {
                if ((out.write_JFIF_header && marker->marker == JpegMarker::kApp0 &&
                     StartsWith(*marker, "JFIF", 5)) ||
                    (out.write_Adobe_marker && marker->marker == JpegMarker::kAdobe &&
                     StartsWith(*marker, "Adobe", 5))) {
                    continue;
                }
                jpeg_write_marker(&out, marker->marker, marker->data, marker->data_length);
            }
            // The coefficients are read and coded here, not in jpeg_write_coefficients, so `in`
            // must still hold them.
            jpeg_finish_compress(&out);
        });
        jpeg_finish_decompress(&in);
    });
    if (damage) {
        *damage = read ? decompressor.FirstMessage() : decompressor.FatalMessage();
    }
    if (!read || !recoded) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(output.Size()));
    output.ForEachPart([&](const uchar* part, size_t size) {
        bytes.append(reinterpret_cast<const char*>(part), qsizetype(size));
    });
    return bytes;
}
