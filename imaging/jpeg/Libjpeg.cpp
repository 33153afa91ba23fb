/*
 * Runs libjpeg on memory buffers and turns its errors into a false result. Both coders install the
 * same error handlers, and their Run goes through Guarded, which sets the point a library error
 * jumps back to. The destination and source are callback tables: once attached, the library calls
 * their static functions, which cast the table's pointer back to the owning object. Attach has to
 * come before the library starts a file, as the Init callbacks set up the positions for it.
 */
#include "Libjpeg.h"

#include "JpegMarkers.h"

#include <jerror.h>

namespace {
void KeepFirstMessage(j_common_ptr common) {
    auto* errors = reinterpret_cast<libjpeg_detail::Errors*>(common->err);
    if (errors->first[0] == '\0') {
        common->err->format_message(common, errors->first);
    }
}
} // namespace

void libjpeg_detail::Errors::Install(j_common_ptr info) {
    // This fills in the library's default handlers, so the two replacements below have to come
    // after it.
    info->err = jpeg_std_error(&library);
    library.error_exit = [](j_common_ptr common) {
        KeepFirstMessage(common);
        auto* errors = reinterpret_cast<Errors*>(common->err);
        common->err->format_message(common, errors->fatal);
        // libjpeg does not expect error_exit to return, so control goes back to the setjmp in
        // Guarded.
        std::longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1);
    };
    // Warnings are the library's own recovery at work: decoding goes on, and the first is
    // kept to say what was damaged. Nothing is printed.
    library.emit_message = [](j_common_ptr common, int level) {
        // Negative levels are warnings; the rest are trace messages, which are dropped.
        if (level < 0) {
            KeepFirstMessage(common);
            ++common->err->num_warnings;
        }
    };
}

namespace {

// The one place the library's errors land: `steps` is left where the error happened, and the
// coder is reset for the next file.
bool Guarded(libjpeg_detail::Errors& errors, j_common_ptr info,
             const std::function<void()>& steps) {
    // The direct call gives 0 and the steps run; after an error the longjmp makes it give 1. The
    // jump point holds only while this frame is active, so each Run sets it anew.
    if (setjmp(errors.jump)) {
        jpeg_abort(info);
        return false;
    }
    steps();
    return true;
}

} // namespace

LibjpegCompressor::LibjpegCompressor() {
    errors_.Install(reinterpret_cast<j_common_ptr>(&info_));
    jpeg_create_compress(&info_);
}

LibjpegCompressor::~LibjpegCompressor() {
    jpeg_destroy_compress(&info_);
}

bool LibjpegCompressor::Run(const std::function<void(jpeg_compress_struct&)>& steps) {
    return Guarded(errors_, reinterpret_cast<j_common_ptr>(&info_), [&] { steps(info_); });
}

void LibjpegCompressor::Renew() {
    jpeg_destination_mgr* destination = info_.dest;
    jpeg_destroy_compress(&info_);
    info_ = jpeg_compress_struct{};
    // Creating the compressor can itself raise an error, so the manager, lost with the cleared
    // struct, has to be back first.
    info_.err = &errors_.library;
    jpeg_create_compress(&info_);
    info_.dest = destination;
}

LibjpegDecompressor::LibjpegDecompressor() {
    errors_.Install(reinterpret_cast<j_common_ptr>(&info_));
    jpeg_create_decompress(&info_);
}

LibjpegDecompressor::~LibjpegDecompressor() {
    jpeg_destroy_decompress(&info_);
}

bool LibjpegDecompressor::Run(const std::function<void(jpeg_decompress_struct&)>& steps) {
    return Guarded(errors_, reinterpret_cast<j_common_ptr>(&info_), [&] { steps(info_); });
}

// ---------------------------------------------------------------------------------------------

MemoryDestination::MemoryDestination(Keep keep, size_t chunkBytes)
    : keep_(keep), chunkSize_(chunkBytes            ? chunkBytes
                              : keep == Keep::Bytes ? 256 * 1024
                                                    : 64 * 1024) {
    library_.init_destination = Init;
    library_.empty_output_buffer = Grow;
    library_.term_destination = Term;
}

void MemoryDestination::Attach(jpeg_compress_struct& info) {
    info.dest = &library_;
}

void MemoryDestination::NextChunk() {
    if (keep_ == Keep::CountOnly && inUse_ == 1) {
        counted_ += chunkSize_; // the one chunk is written over
        --inUse_;
    }
    // Chunks left from an earlier file are used again before another is allocated.
    if (inUse_ == chunks_.size()) {
        chunks_.push_back(std::make_unique_for_overwrite<uchar[]>(chunkSize_));
    }
    library_.next_output_byte = chunks_[inUse_++].get();
    library_.free_in_buffer = chunkSize_;
}

void MemoryDestination::Init(j_compress_ptr info) {
    auto& out = *reinterpret_cast<MemoryDestination*>(info->dest);
    out.inUse_ = 0;
    out.counted_ = 0;
    out.size_ = 0;
    out.NextChunk();
}

boolean MemoryDestination::Grow(j_compress_ptr info) {
    reinterpret_cast<MemoryDestination*>(info->dest)->NextChunk();
    return TRUE;
}

void MemoryDestination::Term(j_compress_ptr info) {
    auto& out = *reinterpret_cast<MemoryDestination*>(info->dest);
    // Full chunks plus the used part of the last. With 262144-byte chunks, a 300000-byte file has
    // two in use and 224288 bytes free: 262144 + 37856. When only counting, inUse_ stays 1 and
    // counted_ holds the full chunks.
    out.size_ = out.counted_ + (out.inUse_ - 1) * out.chunkSize_ +
                (out.chunkSize_ - out.library_.free_in_buffer);
}

void MemoryDestination::ForEachPart(const std::function<void(const uchar*, size_t)>& part) const {
    if (keep_ != Keep::Bytes) {
        return;
    }
    // A file that exactly fills its chunks leaves an empty one in use, which the size test leaves
    // out.
    for (size_t i = 0; i < inUse_ && i * chunkSize_ < size_; ++i) {
        part(chunks_[i].get(), std::min(chunkSize_, size_ - i * chunkSize_));
    }
}

// ---------------------------------------------------------------------------------------------

void MemorySource::Attach(jpeg_decompress_struct& info) {
    library_.init_source = Init;
    library_.fill_input_buffer = Fill;
    library_.skip_input_data = Skip;
    library_.resync_to_restart = jpeg_resync_to_restart;
    library_.term_source = Term;
    library_.next_input_byte = nullptr;
    // An empty buffer makes the library's first read call Fill.
    library_.bytes_in_buffer = 0;
    next_ = 0;
    info.src = &library_;
}

void MemorySource::Init(j_decompress_ptr info) {
    reinterpret_cast<MemorySource*>(info->src)->next_ = 0;
}

boolean MemorySource::Fill(j_decompress_ptr info) {
    static const JOCTET kEnd[] = {0xFF, JpegMarker::kEndOfImage};
    auto& in = *reinterpret_cast<MemorySource*>(info->src);
    // Empty parts are passed over because returning TRUE promises the library at least one byte.
    while (in.next_ < in.parts_.size() && in.parts_[in.next_].second == 0) {
        ++in.next_;
    }
    if (in.next_ < in.parts_.size()) {
        in.library_.next_input_byte = in.parts_[in.next_].first;
        in.library_.bytes_in_buffer = in.parts_[in.next_].second;
        ++in.next_;
    } else {
        WARNMS(info, JWRN_JPEG_EOF); // a cut file: its end is made up
        in.library_.next_input_byte = kEnd;
        in.library_.bytes_in_buffer = 2;
    }
    return TRUE;
}

void MemorySource::Skip(j_decompress_ptr info, long count) {
    auto& in = *reinterpret_cast<MemorySource*>(info->src);
    if (count <= 0) {
        return;
    }
    // A skip may span parts. One that ends exactly at the buffer's end leaves 0 bytes, and the
    // next read calls Fill.
    while (count > static_cast<long>(in.library_.bytes_in_buffer)) {
        count -= static_cast<long>(in.library_.bytes_in_buffer);
        Fill(info);
    }
    in.library_.next_input_byte += count;
    in.library_.bytes_in_buffer -= static_cast<size_t>(count);
}

void MemorySource::Term(j_decompress_ptr) {}
