/*
 * Compresses a rectangle of a picture into a JPEG held in memory, through a libjpeg compressor
 * reused from call to call. Encode checks its input, renews the library's object if the file
 * before calls for it, then feeds rows to the destination and records the size. The bytes stay in
 * the destination, to be read piece by piece or as one run.
 */
#include "JpegEncoder.h"

#include "JpegLimits.h"
#include "Libjpeg.h"
#include "LibjpegSettings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

struct JpegEncoder::Compressor {
    LibjpegCompressor library;
    MemoryDestination destination;

    explicit Compressor(size_t chunkBytes)
        : destination(MemoryDestination::Keep::Bytes, chunkBytes) {
        destination.Attach(library.Info());
    }

    bool Run(const QImage& picture, const QRect& rect, int quality, const JpegSettings& settings,
             const JpegMetadata& metadata, std::stop_token stop) {
        // A stop leaves the callback by a plain return, so this flag is what turns it into a false
        // result.
        bool stopped = false;
        return library.Run([&](jpeg_compress_struct& info) {
            const bool packed = picture.format() == QImage::Format_RGB888;
            SetUpCompressor(info, rect.size(), quality, settings, packed);
            jpeg_start_compress(&info, TRUE);
            // Markers have to come after the start of compression and before the first scanline.
            WriteMetadata(info, metadata);
            // A block row of rows per call, read straight from the picture.
            constexpr int kRowsPerCall = 16;
            JSAMPROW rows[kRowsPerCall];
            while (info.next_scanline < info.image_height) {
                if (stop.stop_requested()) {
                    jpeg_abort_compress(&info);
                    stopped = true;
                    return;
                }
                // The library's own row counter drives the loop, and the last call takes what is
                // left: 40 rows go as 16, 16 and 8.
                const int first = static_cast<int>(info.next_scanline);
                const int count = std::min<int>(kRowsPerCall, rect.height() - first);
                for (int i = 0; i < count; ++i) {
                    // The left edge is skipped in bytes, 3 a pixel for RGB888 and 4 for RGB32. The
                    // cast is there because libjpeg's row type is not const, though compressing
                    // only reads the rows.
                    rows[i] = const_cast<JSAMPROW>(picture.constScanLine(rect.top() + first + i) +
                                                   rect.left() * (packed ? 3 : 4));
                }
                jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(count));
            }
            jpeg_finish_compress(&info);
        }) && !stopped;
    }
};

JpegEncoder::JpegEncoder(size_t chunkBytes)
    : compressor_(std::make_unique<Compressor>(chunkBytes)) {}
// Defaulted here, where Compressor is complete, as unique_ptr needs to delete it.
JpegEncoder::~JpegEncoder() = default;

bool JpegEncoder::Encode(const QImage& picture, const QRect& rect, int quality,
                         const JpegSettings& settings, const JpegMetadata& metadata,
                         std::stop_token stop) {
    // Cleared first, so that a rejected or failed call does not leave the previous file's size.
    size_ = 0;
    if ((picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_RGB888) ||
        !JpegCanCode(rect.size()) || !picture.rect().contains(rect) || quality < 0 ||
        quality > 100 || !metadata.Fits()) {
        return false;
    }
    if (renew_) {
        compressor_->library.Renew();
    }
    // Optimised and progressive coding put Huffman tables fitted to this picture into the
    // library's object, so the next call must renew it before coding.
    renew_ = settings.optimizeHuffman || settings.progressive;
    if (!compressor_->Run(picture, rect, quality, settings, metadata, stop)) {
        renew_ = true;
        return false;
    }
    size_ = compressor_->destination.Size();
    return true;
}

const uchar* JpegEncoder::Data() const {
    const uchar* first = nullptr;
    int parts = 0;
    // Keeps the first piece while counting them, so a file in a single piece is returned without a
    // copy.
    ForEachPart([&](const uchar* part, size_t) { first = parts++ == 0 ? part : first; });
    if (parts <= 1) {
        return first;
    }
    // Joined once per file, into a buffer kept for the next.
    if (joined_.size() < size_) {
        // The buffer only grows, so it can be longer than the file; Size() tells how many of its
        // bytes count.
        joined_ = std::vector<uchar>(size_);
    }
    size_t at = 0;
    ForEachPart([&](const uchar* part, size_t size) {
        std::memcpy(joined_.data() + at, part, size);
        at += size;
    });
    return joined_.data();
}

void JpegEncoder::ForEachPart(const std::function<void(const uchar*, size_t)>& part) const {
    compressor_->destination.ForEachPart(part);
}
