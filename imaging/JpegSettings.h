#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// The encoder settings a person compares. The defaults are the program's fixed settings:
// baseline, 4:2:0, standard Huffman tables.
struct JpegSettings {
    enum class Subsampling { S420, S422, S444, Grey };
    Subsampling subsampling = Subsampling::S420;
    bool optimizeHuffman = false; // smaller file, same pixels
    bool progressive = false;     // another size, same pixels

    bool operator==(const JpegSettings&) const = default;

    // The block grid the settings code in: 16x16 (4:2:0), 16x8 (4:2:2), 8x8 (4:4:4, grey).
    QSize McuSize() const;
    // The settings that give the same pixels at the least cost: baseline, standard tables.
    JpegSettings SamePixels() const { return {subsampling, false, false}; }
    // What differs from the defaults, briefly ("4:4:4 · 最適化"); empty for the defaults.
    QString ShortName() const;
};

// What a saved file carries beside the pixels.
struct JpegMetadata {
    QByteArray iccProfile; // the source's colour profile: the pixels are in its colour space
    QByteArray exif;       // an APP1 EXIF block ("Exif\0\0" and its TIFF data), if kept
    bool operator==(const JpegMetadata&) const = default;
};
