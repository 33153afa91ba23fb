/*
 * Compresses a rectangle of an RGB32 picture to JPEG in memory through libjpeg. Encode checks its
 * arguments, replaces the compressor when the last file left state in it, then runs it; rows go in
 * straight from the picture and libjpeg's callbacks collect the output in a list of chunks. The
 * compressor and its chunks are reused from file to file, so Data and ForEachPart describe the
 * latest Encode only, and pointers obtained from them must not be used after the next one.
 */
#include "JpegEncoder.h"

#include "ImageService.h"
#include "LibjpegErrors.h"
#include "LibjpegSettings.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <vector>

namespace {

// Writes the compressed bytes into chunks that are kept from one file to the next: growing
// never copies what was written, so a file costs little more memory than its size.
struct ChunkDestination {
    static constexpr size_t kChunk = 256 * 1024;
    // Must stay the first data member: Of casts libjpeg's pointer to it back to the whole struct.
    jpeg_destination_mgr library{};
    std::vector<std::unique_ptr<uchar[]>> chunks;
    // Chunks filled or being filled for the current file; later ones are left over from a larger
    // file and wait for reuse.
    size_t inUse = 0;
    size_t size = 0;

    static ChunkDestination& Of(j_compress_ptr info) {
        return *reinterpret_cast<ChunkDestination*>(info->dest);
    }
    void NextChunk() {
        if (inUse == chunks.size()) {
            chunks.push_back(std::make_unique_for_overwrite<uchar[]>(kChunk));
        }
        library.next_output_byte = chunks[inUse++].get();
        library.free_in_buffer = kChunk;
    }
    static void Init(j_compress_ptr info) {
        Of(info).inUse = 0;
        Of(info).NextChunk();
    }
    // Called when the chunk is full; TRUE tells libjpeg to carry on writing at the new position.
    static boolean Grow(j_compress_ptr info) {
        Of(info).NextChunk();
        return TRUE;
    }
    static void Term(j_compress_ptr info) {
        ChunkDestination& out = Of(info);
        // All chunks but the last are full. For 600000 bytes, three are in use and 186432 bytes
        // are free: 2 * 262144 + 75712.
        out.size = (out.inUse - 1) * kChunk + (kChunk - out.library.free_in_buffer);
    }
};

} // namespace

// The libjpeg struct points at the error handler and destination beside it, so this object must
// keep its address.
struct JpegEncoder::Compressor {
    jpeg_compress_struct info{};
    LibjpegErrors errors;
    ChunkDestination destination;

    Compressor() {
        errors.Install(info);
        jpeg_create_compress(&info);
        destination.library.init_destination = ChunkDestination::Init;
        destination.library.empty_output_buffer = ChunkDestination::Grow;
        destination.library.term_destination = ChunkDestination::Term;
        info.dest = &destination.library;
    }
    ~Compressor() { jpeg_destroy_compress(&info); }

    // Optimised and progressive coding leave their own Huffman tables and scan script in the
    // compressor; the next file starts from a fresh one.
    void Renew() {
        jpeg_destroy_compress(&info);
        // Clearing the struct also drops its error and destination pointers, hence both are
        // attached again; the chunks survive.
        info = jpeg_compress_struct{};
        info.err = &errors.library;
        jpeg_create_compress(&info);
        info.dest = &destination.library;
    }

    // Only plain data lives in this frame, as longjmp may land here.
    bool Run(const QImage& picture, const QRect& rect, int quality, const JpegSettings& settings,
             const JpegMetadata& metadata, const std::function<bool()>& stop) {
        // A libjpeg error in any call below returns here; aborting keeps the compressor object
        // usable.
        if (setjmp(errors.jump)) {
            jpeg_abort_compress(&info);
            return false;
        }
        SetUpCompressor(info, rect.size(), quality, settings);
        jpeg_start_compress(&info, TRUE);
        WriteMetadata(info, metadata);
        // A block row of rows per call, read straight from the picture.
        constexpr int kRowsPerCall = 16;
        JSAMPROW rows[kRowsPerCall];
        while (info.next_scanline < info.image_height) {
            if (stop && stop()) {
                jpeg_abort_compress(&info);
                return false;
            }
            const int first = static_cast<int>(info.next_scanline);
            // The last call may be shorter: 50 rows go in as 16, 16, 16 and 2.
            const int count = std::min<int>(kRowsPerCall, rect.height() - first);
            for (int i = 0; i < count; ++i) {
                rows[i] = const_cast<JSAMPROW>(picture.constScanLine(rect.top() + first + i) +
                                               rect.left() * 4);
            }
            jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(count));
        }
        jpeg_finish_compress(&info);
        return true;
    }
};

JpegEncoder::JpegEncoder() : compressor_(std::make_unique<Compressor>()) {}
JpegEncoder::~JpegEncoder() = default;

bool JpegEncoder::Encode(const QImage& picture, const QRect& rect, int quality,
                         const JpegSettings& settings, const JpegMetadata& metadata,
                         const std::function<bool()>& stop) {
    size_ = 0;
    // Run addresses pixels without bounds checks, so the rectangle must lie inside the picture.
    if (picture.format() != QImage::Format_RGB32 || rect.isEmpty() ||
        !picture.rect().contains(rect) || rect.width() > kJpegMaxDimension ||
        rect.height() > kJpegMaxDimension || quality < 0 || quality > 100 ||
        metadata.exif.size() > 65533) {
        return false;
    }
    if (renew_) {
        compressor_->Renew();
    }
    renew_ = settings.optimizeHuffman || settings.progressive;
    if (!compressor_->Run(picture, rect, quality, settings, metadata, stop)) {
        // A run that failed or was stopped may leave settings half applied.
        renew_ = true;
        return false;
    }
    size_ = compressor_->destination.size;
    return true;
}

const uchar* JpegEncoder::Data() const {
    const ChunkDestination& out = compressor_->destination;
    // A file that fits one chunk is returned in place, without a copy.
    if (out.inUse <= 1) {
        return out.chunks.empty() ? nullptr : out.chunks.front().get();
    }
    // Joined once per file, into a buffer kept for the next.
    if (joined_.size() < size_) {
        // A new vector rather than a resize, which would copy the previous file's bytes.
        joined_ = std::vector<uchar>(size_);
    }
    for (size_t i = 0; i < out.inUse; ++i) {
        const size_t length =
            std::min(ChunkDestination::kChunk, size_ - i * ChunkDestination::kChunk);
        std::memcpy(joined_.data() + i * ChunkDestination::kChunk, out.chunks[i].get(), length);
    }
    return joined_.data();
}

void JpegEncoder::ForEachPart(const std::function<void(const uchar*, size_t)>& part) const {
    const ChunkDestination& out = compressor_->destination;
    for (size_t i = 0; i < out.inUse; ++i) {
        part(out.chunks[i].get(),
             std::min(ChunkDestination::kChunk, size_ - i * ChunkDestination::kChunk));
    }
}
