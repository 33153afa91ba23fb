/*
 * Finds the orientation held in an EXIF block, to read it or to reset it. Both public functions go
 * through one bounds-checked search that yields the value's offset and byte order, so they read
 * and write the same two bytes. A block the search rejects counts as one without an orientation.
 */
#include "Exif.h"

#include <QtEndian>

#include <optional>

namespace {

struct OrientationEntry {
    qsizetype valueAt; // offset of the orientation's SHORT value in the block
    bool littleEndian;
};

// The orientation tag of IFD0, read within the block's bounds.
std::optional<OrientationEntry> FindOrientation(const QByteArray& exif) {
    constexpr qsizetype kTiff = 6; // after "Exif\0\0"
    if (exif.size() < kTiff + 8 || !exif.startsWith(QByteArray("Exif\0\0", 6))) {
        return std::nullopt;
    }
    const auto* tiff = reinterpret_cast<const uchar*>(exif.constData()) + kTiff;
    const qsizetype length = exif.size() - kTiff;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
        return std::nullopt;
    }
    auto u16 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint16>(tiff + at) : qFromBigEndian<quint16>(tiff + at);
    };
    const quint32 ifd =
        little ? qFromLittleEndian<quint32>(tiff + 4) : qFromBigEndian<quint32>(tiff + 4);
    // The length is at least 8 here, so the subtraction cannot go negative; past this check the
    // two bytes of the entry count lie inside the block.
    if (ifd > static_cast<quint32>(length - 2)) {
        return std::nullopt;
    }
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at
        // 8 + 2 + 12 = 22.
        const qsizetype entry = qsizetype(ifd) + 2 + 12 * qsizetype(i);
        if (entry + 12 > length) {
            break;
        }
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) { // orientation, one SHORT
            // The value sits 8 bytes into its entry, and the offset is made one from the block's
            // start: an entry at 10 gives 6 + 10 + 8 = 24.
            return OrientationEntry{kTiff + entry + 8, little};
        }
    }
    return std::nullopt;
}

} // namespace

int ExifOrientation(const QByteArray& exif) {
    const std::optional<OrientationEntry> entry = FindOrientation(exif);
    if (!entry) {
        return 1;
    }
    const auto* value = reinterpret_cast<const uchar*>(exif.constData()) + entry->valueAt;
    const int orientation =
        entry->littleEndian ? qFromLittleEndian<quint16>(value) : qFromBigEndian<quint16>(value);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

QByteArray ExifWithUprightOrientation(QByteArray exif) {
    if (const std::optional<OrientationEntry> entry = FindOrientation(exif)) {
        // The number 1 is 01 00 in little-endian order and 00 01 in big-endian; the block keeps
        // its length, so its other offsets still hold.
        exif[entry->valueAt] = char(entry->littleEndian ? 1 : 0);
        exif[entry->valueAt + 1] = char(entry->littleEndian ? 0 : 1);
    }
    return exif;
}
