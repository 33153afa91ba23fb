#pragma once

#include "OpaquePicture.h"

#include <QString>
#include <QSysInfo>
#include <QtGlobal>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <jpeglib.h>

// libjpeg's compressor and decompressor as every part of the program uses them. Each carries
// our error manager: a library error ends the Run it happened in, which then answers false,
// never the process; the library's messages are never printed. Run is the one place that
// catches the library's errors, so the code it runs may hold only objects without destructors
// of their own: an error leaves those frames without unwinding them.

namespace libjpeg_detail {
struct Errors {
    jpeg_error_mgr library{};
    std::jmp_buf jump{};
    char first[JMSG_LENGTH_MAX] = {}; // the first warning or error, as the library words it
    char fatal[JMSG_LENGTH_MAX] = {}; // the last error, which stopped it
    void Install(j_common_ptr info);
};
} // namespace libjpeg_detail

class LibjpegCompressor {
public:
    LibjpegCompressor();
    ~LibjpegCompressor();
    LibjpegCompressor(const LibjpegCompressor&) = delete;
    LibjpegCompressor& operator=(const LibjpegCompressor&) = delete;

    // Runs `steps`; false when the library failed in them (the compressor is then reset).
    bool Run(const std::function<void(jpeg_compress_struct&)>& steps);
    // Starts from a fresh compressor, keeping the destination: optimised and progressive
    // coding leave Huffman tables and a scan script behind.
    void Renew();
    jpeg_compress_struct& Info() { return info_; }

private:
    jpeg_compress_struct info_{};
    libjpeg_detail::Errors errors_;
};

class LibjpegDecompressor {
public:
    LibjpegDecompressor();
    ~LibjpegDecompressor();
    LibjpegDecompressor(const LibjpegDecompressor&) = delete;
    LibjpegDecompressor& operator=(const LibjpegDecompressor&) = delete;

    // Runs `steps`; false when the library failed in them (the decompressor is then reset).
    bool Run(const std::function<void(jpeg_decompress_struct&)>& steps);
    jpeg_decompress_struct& Info() { return info_; }
    // The library's first warning or error since the decompressor was made (its recovery
    // from damaged data warns); empty when there was none.
    QString FirstMessage() const { return QString::fromLatin1(errors_.first); }
    // The error that stopped the library last; empty when none did.
    QString FatalMessage() const { return QString::fromLatin1(errors_.fatal); }

private:
    jpeg_decompress_struct info_{};
    libjpeg_detail::Errors errors_;
};

// Where the compressor writes: chunks kept from one file to the next, so growing never copies
// what was written; or, for a size alone, one small buffer written over and over.
class MemoryDestination {
public:
    enum class Keep { Bytes, CountOnly };
    // `chunkBytes` (0: the size for `keep`) is how much each further piece of memory holds.
    explicit MemoryDestination(Keep keep = Keep::Bytes, size_t chunkBytes = 0);
    MemoryDestination(const MemoryDestination&) = delete;
    MemoryDestination& operator=(const MemoryDestination&) = delete;

    void Attach(jpeg_compress_struct& info);
    // The last file's size, and its bytes in the pieces they were written in (Keep::Bytes).
    size_t Size() const { return size_; }
    void ForEachPart(const std::function<void(const uchar*, size_t)>& part) const;

private:
    static void Init(j_compress_ptr info);
    static boolean Grow(j_compress_ptr info);
    static void Term(j_compress_ptr info);
    void NextChunk();

    jpeg_destination_mgr library_{}; // first, so the library's pointer is this object's
    Keep keep_;
    size_t chunkSize_;
    std::vector<std::unique_ptr<uchar[]>> chunks_;
    size_t inUse_ = 0;
    size_t counted_ = 0; // bytes in chunks already handed back (Keep::CountOnly)
    size_t size_ = 0;
};

// Where the decompressor reads: bytes in memory. Past the end it
// gives an end-of-image marker, as the library's own sources do, and warns as they do.
class MemorySource {
public:
    MemorySource() = default;
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;

    void SetBytes(const uchar* bytes, size_t size) { parts_ = {{bytes, size}}; }
    void Attach(jpeg_decompress_struct& info);

private:
    static void Init(j_decompress_ptr info);
    static boolean Fill(j_decompress_ptr info);
    static void Skip(j_decompress_ptr info, long count);
    static void Term(j_decompress_ptr info);

    jpeg_source_mgr library_{}; // first, so the library's pointer is this object's
    std::vector<std::pair<const uchar*, size_t>> parts_;
    size_t next_ = 0;
};

// QImage::Format_RGB32 as libjpeg names it.
inline constexpr J_COLOR_SPACE kRgb32ColourSpace = kRgb32BytesAreBgrx ? JCS_EXT_BGRX : JCS_EXT_XRGB;
