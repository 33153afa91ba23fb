/*
 * Steps through a JPEG file by the length fields of its marker segments, decoding nothing. One
 * walk ends at the first scan header, the other goes on through the coded data of each scan. The
 * two offset functions are callbacks over these walks: they leave their answer in a captured
 * variable that starts at -1 and ignore what the walk returns.
 */
#include "JpegMarkers.h"

using JpegMarker::kStartOfScan;

bool ForEachJpegSegment(const uchar* file, size_t size,
                        const std::function<bool(int marker, size_t at, size_t length)>& segment) {
    if (!StartsAsJpeg(file, size)) {
        return false;
    }
    for (size_t at = 2; at + 4 <= size && file[at] == 0xFF;) {
        const int marker = file[at + 1];
        // Big-endian, and counting its own two bytes: 0x00 0x10 is 16, so the next segment starts
        // 18 bytes after this one's 0xFF.
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > size) {
            return false;
        }
        // The callback comes first, so it sees the scan header too before the walk ends there.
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

bool WalkJpegFile(const uchar* file, size_t size,
                  const std::function<bool(int marker, size_t at, size_t length)>& segment,
                  const std::function<bool(size_t at, size_t end)>& scanData) {
    if (!StartsAsJpeg(file, size)) {
        return false;
    }
    // Only two bytes are required here because the end marker has no length field; the four a
    // segment needs are checked further down.
    for (size_t at = 2; at + 2 <= size;) {
        if (file[at] != 0xFF) {
            return false;
        }
        const int marker = file[at + 1];
        if (marker == 0xFF) { // a fill byte before a marker
            ++at;
            continue;
        }
        if (marker == JpegMarker::kEndOfImage) {
            return true;
        }
        if (at + 4 > size) {
            return false;
        }
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > size) {
            return false;
        }
        if (!segment(marker, at, length)) {
            return false;
        }
        at += 2 + length;
        if (marker != kStartOfScan) {
            continue;
        }
        // The coded data: up to the next marker that is neither a stuffed zero nor a restart.
        const size_t start = at;
        // FF 00 stands for a data byte of FF, and FF D0 to FF D7 are restart markers within the
        // scan, so both are stepped over.
        while (at + 1 < size && !(file[at] == 0xFF && file[at + 1] != 0x00 &&
                                  !(file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7))) {
            ++at;
        }
        // Without a following marker the data reaches to the file's end. The outer loop then has
        // no two bytes left and the walk answers false.
        if (!scanData(start, at + 1 < size ? at : size)) {
            return false;
        }
    }
    return false;
}

qint64 EndOfScanData(const uchar* file, size_t size, int scan) {
    int scans = 0;
    qint64 end = -1;
    WalkJpegFile(
        file, size, [](int, size_t, size_t) { return true; },
        [&](size_t, size_t dataEnd) {
            // Counts from 1, so a `scan` of 0 or less never matches and gives -1. Answering false
            // merely stops the walk once the scan is found.
            if (++scans == scan) {
                end = qint64(dataEnd);
                return false;
            }
            return true;
        });
    return end;
}
