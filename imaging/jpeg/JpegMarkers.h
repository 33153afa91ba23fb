#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>

// The marker codes (the byte after 0xFF) the program reads or writes.
namespace JpegMarker {
inline constexpr int kStartOfImage = 0xD8;
inline constexpr int kEndOfImage = 0xD9;
inline constexpr int kStartOfScan = 0xDA;
inline constexpr int kBaselineFrame = 0xC0; // SOF0: height, then width, after the precision
inline constexpr int kHuffmanTable = 0xC4;
inline constexpr int kApp0 = 0xE0;            // JFIF
inline constexpr int kExif = kApp0 + 1;       // APP1
inline constexpr int kIccProfile = kApp0 + 2; // APP2
inline constexpr int kAdobe = kApp0 + 14;     // APP14
inline constexpr int kComment = 0xFE;
} // namespace JpegMarker

// Whether a file's first bytes are a JPEG file's start marker.
inline bool StartsAsJpeg(const uchar* file, size_t size) {
    return size >= 2 && file[0] == 0xFF && file[1] == JpegMarker::kStartOfImage;
}

// The marker segments of a JPEG file's headers, in order, from the first after the start
// marker up to and including the first scan header: `segment(marker, at, length)` with `at`
// where the segment's 0xFF lies and `length` its length field (the two length bytes and what
// follows them). The walk stops when `segment` answers false. False when the file has no
// start marker or a segment is cut or runs past the end before a scan header is reached.
bool ForEachJpegSegment(const uchar* file, size_t size,
                        const std::function<bool(int marker, size_t at, size_t length)>& segment);

// Where the entropy-coded data of a JPEG file starts: just past its first scan header. -1
// when the file has none.
qint64 ScanDataOffset(const uchar* file, size_t size);

// Every marker segment of a JPEG file in order, through all its scans, as ForEachJpegSegment
// gives them, and after each scan header `scanData(at, end)` for its entropy-coded data. True
// when the walk reaches the end marker; false when either answers false, or where the file is
// cut short or broken first.
bool WalkJpegFile(const uchar* file, size_t size,
                  const std::function<bool(int marker, size_t at, size_t length)>& segment,
                  const std::function<bool(size_t at, size_t end)>& scanData);

// Where the entropy-coded data of the file's scan `scan` (1 for the first) ends: at the marker
// that follows it. -1 when the file has fewer scans or its headers are cut short.
qint64 EndOfScanData(const uchar* file, size_t size, int scan);
