#pragma once

#include "JpegSettings.h"

#include <QImage>
#include <QRect>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// libjpeg's compressor with the settings people compare, written as the library's own `cjpeg`
// writes (`-baseline -quality Q`, and `-sample`, `-grayscale`, `-optimize`, `-progressive`
// for the settings), into a buffer of its own that is kept from one call to the next.
class JpegEncoder {
public:
    // Pictures' files are written in pieces of 256 KB; a coder of headers only asks for
    // kSmallFiles, which saves a large allocation per use.
    static constexpr size_t kSmallFiles = 4 * 1024;
    explicit JpegEncoder(size_t chunkBytes = 256 * 1024);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes `rect` of `picture` (opaque RGB32, or RGB888) at `quality` (0..100), with the profile
    // and EXIF block of `metadata` after the JFIF header. False when the picture cannot be coded,
    // or when `stop` (looked at every block row) is requested.
    bool Encode(const QImage& picture, const QRect& rect, int quality,
                const JpegSettings& settings = {}, const JpegMetadata& metadata = {},
                std::stop_token stop = {});

    // The bytes of the last successful Encode, in one piece; valid until the next call.
    const uchar* Data() const;
    size_t Size() const { return size_; }
    // The same bytes in the pieces they were written in, without joining them.
    void ForEachPart(const std::function<void(const uchar*, size_t)>& part) const;

private:
    struct Compressor;
    std::unique_ptr<Compressor> compressor_;
    size_t size_ = 0;
    bool renew_ = false; // the last file left state the next must not inherit
    mutable std::vector<uchar> joined_;
};
