#include "JpegMarkers.h"

namespace {
constexpr int kStartOfScan = 0xDA;
}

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
