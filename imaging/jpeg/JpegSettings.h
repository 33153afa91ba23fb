#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <array>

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
};

// Each subsampling mode with what the rest of the program needs to know of it, in the order
// menus list them.
struct SubsamplingMode {
    JpegSettings::Subsampling subsampling;
    int lumaAcross, lumaDown; // the luma plane's sampling factors; chroma's are 1x1
    const char* notation;     // "4:2:0"
    const char* optionName;   // on the command line: --subsampling 420
};
inline constexpr std::array<SubsamplingMode, 4> kSubsamplingModes{{
    {JpegSettings::Subsampling::S420, 2, 2, "4:2:0", "420"},
    {JpegSettings::Subsampling::S422, 2, 1, "4:2:2", "422"},
    {JpegSettings::Subsampling::S444, 1, 1, "4:4:4", "444"},
    {JpegSettings::Subsampling::Grey, 1, 1, "grey", "gray"}, // luma alone
}};
const SubsamplingMode& ModeOf(JpegSettings::Subsampling subsampling);

// What a saved file carries beside the pixels.
struct JpegMetadata {
    // The largest EXIF block one APP1 marker holds.
    static constexpr qsizetype kMaxExifBytes = 65533;

    QByteArray iccProfile; // the source's colour profile: the pixels are in its colour space
    QByteArray exif;       // an APP1 EXIF block ("Exif\0\0" and its TIFF data), if kept
    bool operator==(const JpegMetadata&) const = default;
    bool Fits() const { return exif.size() <= kMaxExifBytes; }
};

// What a JPEG made from a picture carries of the picture file's own metadata: its colour
// profile always (the pixels are in its colour space); its EXIF only when asked for, with
// the orientation set upright as the pixels were turned when read.
JpegMetadata MetadataToSave(const JpegMetadata& source, bool keepExif);

// The text key (QImage::text) marking a picture whose colour space is a profile its file
// embeds: the JPEGs made from it carry that profile, so their copies are in that space too.
// Without it, a picture's colour space (a PNG's gAMA, say) is its own: the copies are sRGB.
inline constexpr char kProfileCarriedKey[] = "jpeg-quality/profile-carried";
