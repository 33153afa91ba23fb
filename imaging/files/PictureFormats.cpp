/*
 * Names a file's format by its first bytes, from one constant table whose rows pair a signature
 * test with a name, file-name patterns and a reader. FormatOf tries the tests in table order and
 * gives a pointer into the table, which stays valid until the program ends. The lists of names and
 * patterns are built from the same rows, each once at its first use, so a new row shows up in
 * recognition and in the lists together.
 */
#include "PictureFormats.h"

#include <array>

namespace {

// Whether `bytes` hold `text` at `offset`; signatures hold NUL bytes, so their length is the
// literal's.
template <size_t N> bool At(const QByteArray& bytes, qsizetype offset, const char (&text)[N]) {
    // mid() gives a shorter or empty array near the end of `bytes`, so a file too short for a
    // signature fails the comparison and nothing is read past it. N counts the literal's closing
    // NUL: "II*\0" has N = 5 and compares 4 bytes.
    return bytes.mid(offset, qsizetype(N - 1)) == QByteArrayView(text, qsizetype(N - 1));
}

// The brand of an ISO media file ("....ftypheic").
QByteArray IsoBrand(const QByteArray& bytes) {
    // The four bytes before "ftyp" are the box's length and are not looked at. Without "ftyp" the
    // result is empty, which matches none of the brands asked for below.
    return At(bytes, 4, "ftyp") ? bytes.mid(8, 4) : QByteArray();
}

using Reader = PictureFormat::Reader;

const std::array kFormats{
    PictureFormat{"PNG", "*.png", Reader::Libpng,
                  [](const QByteArray& b) { return At(b, 0, "\x89PNG\r\n\x1a\n"); }},
    PictureFormat{"JPEG", "*.jpg *.jpeg", Reader::Libjpeg,
                  [](const QByteArray& b) { return At(b, 0, "\xff\xd8\xff"); }},
    PictureFormat{"BMP", "*.bmp", Reader::Qt, [](const QByteArray& b) { return At(b, 0, "BM"); }},
    PictureFormat{"GIF", "*.gif", Reader::Giflib,
                  [](const QByteArray& b) { return At(b, 0, "GIF87a") || At(b, 0, "GIF89a"); }},
    PictureFormat{"TIFF", "*.tif *.tiff", Reader::QtPlugin,
                  [](const QByteArray& b) { return At(b, 0, "II*\0") || At(b, 0, "MM\0*"); }},
    PictureFormat{"WebP", "*.webp", Reader::QtPlugin,
                  [](const QByteArray& b) { return At(b, 0, "RIFF") && At(b, 8, "WEBP"); }},
    PictureFormat{"HEIC", "*.heic *.heif", Reader::Libheif,
                  [](const QByteArray& b) {
                      const QByteArray brand = IsoBrand(b);
                      // "mif1" and "msf1" are general HEIF brands, not tied to one codec. This row
                      // and the AVIF one go to the same reader, so such a file is decoded the same
                      // way under either name.
                      return brand.startsWith("hei") || brand.startsWith("hev") ||
                             brand == "mif1" || brand == "msf1";
                  }},
    PictureFormat{"AVIF", "*.avif", Reader::Libheif,
                  [](const QByteArray& b) {
                      const QByteArray brand = IsoBrand(b);
                      return brand == "avif" || brand == "avis";
                  }},
    PictureFormat{"JPEG XL", "", Reader::None,
                  [](const QByteArray& b) {
                      // A JPEG XL file is either a bare codestream or a container that opens with
                      // a signature box of 12 bytes (0x0c).
                      return At(b, 0, "\xff\x0a") || At(b, 0, "\0\0\0\x0cJXL \r\n\x87\n");
                  }},
    PictureFormat{"JPEG 2000", "", Reader::None,
                  [](const QByteArray& b) {
                      return At(b, 0, "\0\0\0\x0cjP  \r\n\x87\n") || At(b, 0, "\xff\x4f\xff\x51");
                  }},
    PictureFormat{"PSD", "", Reader::None, [](const QByteArray& b) { return At(b, 0, "8BPS"); }},
    PictureFormat{"PDF", "", Reader::None, [](const QByteArray& b) { return At(b, 0, "%PDF-"); }},
    PictureFormat{"OpenEXR", "", Reader::None,
                  [](const QByteArray& b) { return At(b, 0, "v/1\x01"); }},
    PictureFormat{"QOI", "", Reader::None, [](const QByteArray& b) { return At(b, 0, "qoif"); }},
    PictureFormat{"ICO", "", Reader::None,
                  [](const QByteArray& b) { return At(b, 0, "\0\0\1\0") && b.size() > 6; }},
    PictureFormat{"Radiance HDR", "", Reader::None,
                  [](const QByteArray& b) { return At(b, 0, "#?RADIANCE") || At(b, 0, "#?RGBE"); }},
};

} // namespace

std::span<const PictureFormat> PictureFormats() {
    return kFormats;
}

const PictureFormat* FormatOf(const QByteArray& bytes) {
    for (const PictureFormat& format : kFormats) {
        // The first row that matches wins, so a signature that begins like another must come
        // before it. Empty `bytes` match no row.
        if (format.starts(bytes)) {
            return &format;
        }
    }
    return nullptr;
}

const QStringList& ReadFormatNames() {
    // A static local is initialised once, even with several threads calling, and the reference
    // given out stays valid.
    static const QStringList names = [] {
        QStringList list;
        for (const PictureFormat& format : kFormats) {
            if (format.Read()) {
                list << QString::fromLatin1(format.name);
            }
        }
        return list;
    }();
    return names;
}

const QStringList& PictureNamePatterns() {
    static const QStringList patterns = [] {
        QStringList list;
        for (const PictureFormat& format : kFormats) {
            // "*.jpg *.jpeg" becomes two entries. SkipEmptyParts makes the empty patterns of a
            // format not read add nothing; without it each would add an empty string.
            list << QString::fromLatin1(format.patterns).split(' ', Qt::SkipEmptyParts);
        }
        return list;
    }();
    return patterns;
}
