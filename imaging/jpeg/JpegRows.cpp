/*
 * Decodes a range of rows from a JPEG in memory through a single row buffer, passing each row on
 * before the next overwrites it. Success takes both a library run without a fatal error and
 * `whole`, which stays false until the checks have passed.
 */
#include "JpegRows.h"

#include "Libjpeg.h"

#include <vector>

bool DecodeJpegRows(const uchar* bytes, size_t size, QSize picture, int first, int end,
                    const std::function<void(int y, const QRgb* row)>& take, std::stop_token stop) {
    LibjpegDecompressor decompressor;
    MemorySource input;
    input.SetBytes(bytes, size);
    std::vector<QRgb> row;
    bool whole = false;
    // Only objects without destructors of their own are made inside the run (Libjpeg.h).
    return decompressor.Run([&](jpeg_decompress_struct& info) {
        input.Attach(info);
        jpeg_read_header(&info, TRUE);
        info.out_color_space = kRgb32ColourSpace;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        // The output size is compared once decompression has started, when the library has settled
        // it.
        if (int(info.output_width) != picture.width() ||
            int(info.output_height) != picture.height() || first < 0 || end > picture.height() ||
            first > end) {
            jpeg_abort_decompress(&info);
            return;
        }
        row.resize(info.output_width);
        if (first > 0) {
            jpeg_skip_scanlines(&info, JDIMENSION(first));
        }
        // An empty range, with `first` equal to `end`, therefore succeeds without calling `take`.
        whole = true;
        for (int y = first; y < end && whole; ++y) {
            JSAMPROW target = reinterpret_cast<JSAMPROW>(row.data());
            whole = !stop.stop_requested() && jpeg_read_scanlines(&info, &target, 1) == 1;
            if (whole) {
                take(y, row.data());
            }
        }
        // Aborted, not finished: the library treats finishing with rows still unread as an error,
        // and rows below `end` may remain.
        jpeg_abort_decompress(&info);
    }) && whole;
}
