/*
 * Walks a JPEG file's marker segments from header to header, checking each stated length against
 * the buffer before stepping over it. One walk hands segments to a callback up to the first scan
 * header; another also crosses coded data, to find where a given scan ends.
 */
#include "JpegMarkers.h"

namespace {
constexpr int kStartOfScan = 0xDA;
}

// True when the callback stops the walk or the scan header is reached, false when the structure
// breaks first. The length counts its own two bytes but not the marker: a segment at 2 with length
// 16 puts the next at 20.
bool ForEachJpegSegment(const uchar* file, size_t size,
                        const std::function<bool(int marker, size_t at, size_t length)>& segment) {
    if (size < 2 || file[0] != 0xFF || file[1] != 0xD8) {
        return false;
    }
    for (size_t at = 2; at + 4 <= size && file[at] == 0xFF;) {
        const int marker = file[at + 1];
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > size) {
            return false;
        }
        if (!segment(marker, at, length) || marker == kStartOfScan) {
            return true;
        }
        at += 2 + length;
    }
    return false;
}

qint64 ScanDataOffset(const uchar* file, size_t size) {
    qint64 offset = -1;
    ForEachJpegSegment(file, size, [&](int marker, size_t at, size_t length) {
        if (marker == kStartOfScan) {
            offset = qint64(at + 2 + length);
        }
        return true;
    });
    return offset;
}

// Scans are counted from 1; tables between progressive scans are stepped over like other segments.
// Gives -1 if the file holds fewer scans.
qint64 EndOfScanData(const uchar* file, size_t size, int scan) {
    if (size < 2 || file[0] != 0xFF || file[1] != 0xD8) {
        return -1;
    }
    int scans = 0;
    for (size_t at = 2; at + 4 <= size;) {
        if (file[at] != 0xFF) {
            return -1;
        }
        const int marker = file[at + 1];
        if (marker == 0xFF) { // a fill byte before a marker
            ++at;
            continue;
        }
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        if (marker == 0xD9 || length < 2 || at + 2 + length > size) {
            return -1;
        }
        at += 2 + length;
        if (marker != kStartOfScan) {
            continue;
        }
        // The coded data: up to the next marker that is neither a stuffed zero nor a restart.
        while (at + 1 < size && !(file[at] == 0xFF && file[at + 1] != 0x00 &&
                                  !(file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7))) {
            ++at;
        }
        if (++scans == scan) {
            // Without a following marker the loop stops one byte short, so the end is the file's
            // size.
            return at + 1 < size ? qint64(at) : qint64(size);
        }
    }
    return -1;
}
